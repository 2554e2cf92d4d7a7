// The buffered writer of recordings: the capture thread hands it frames (a
// hold on the pooled buffer the frame already lies in, never a copy and never
// a wait on the disk) and other bytes, and its own thread writes them to the
// recording and to the side file in the order they came; a frame record goes
// out in one gathered write of its time, pixels and table number, and the
// buffer is let go only when that write is done. A take that ends without a
// whole frame record is removed (its file and side file).
//
// Letting go never waits for the disk: the destructor hands what is queued to
// the writer thread, waits at most kWriterCloseWaitMs for it to finish, and
// otherwise leaves it to finish on its own. The thread owns everything it
// still writes (the queue, the frame holds, the files); failures it meets
// after its owner has gone are told to the process-wide handler
// (SetUnownedFailureHandler). The program waits for such writers when it
// ends, for a bounded time (WaitForWriters, UnfinishedWriters).
//
// Threads: Post*, HasRoom and Begin/End are called by one producer (the
// capture thread); the writer thread does every write, truncation and close
// of the files it was given; Drain and the destructor may be called by the
// owner. The handlers are called on the writer thread, one at a time, never
// after the destructor has returned. Once the queue has held its most items,
// posting allocates nothing.
#pragma once

#include "capture/FramePool.h"
#include "imaging/ByteSource.h"
#include "platform/FileAccess.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How long letting go of a writer waits for it to finish before leaving it to
// finish on its own (a disk that answers finishes a take's end well within).
inline constexpr uint32_t kWriterCloseWaitMs = 20;

class RecordWriter {
public:
    // Called on the writer thread when a write of the take under way failed:
    // the take's path and what failed. The take keeps what was written whole.
    using FailureHandler = std::function<void(const std::string& path, const std::string& what)>;
    // Called on the writer thread when the first frame record of a take is
    // written whole (the take holds a picture from now on).
    using FirstFrameHandler = std::function<void(const std::string& path)>;

    // queueLimitBytes bounds the bytes waiting for the disk; a frame that does
    // not fit is dropped (counted) instead of making the producer wait.
    RecordWriter(size_t queueLimitBytes, FailureHandler onFailure, FirstFrameHandler onFirstFrame = {});
    // Ends the take under way and lets the writer thread write what is queued
    // and close the files; returns once it has, or after kWriterCloseWaitMs.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Starts a take: the files are already created; the writer owns them from
    // now on. sideFile may be closed (version 1). start holds the first bytes
    // (header and, in version 1, the calibration block).
    void Begin(std::string path, std::unique_ptr<ByteSource> file, std::unique_ptr<ByteSource> sideFile,
               std::string start);
    // Appends a frame record: u32 time, the first pixelBytes bytes of the
    // frame's buffer (its rows at the file's stride), and with a table number
    // (version 2) that u32. The writer holds the buffer until the record is
    // written. False (nothing queued) when the take failed, or when the queue
    // is full or the frame empty: then the frame is counted as dropped.
    bool PostRecord(uint32_t time, SharedFrame frame, size_t pixelBytes, bool withTable, uint32_t table);
    // Whether a record of size bytes would be queued now (a producer that has
    // to copy a frame first asks, and spares the copy of a frame that would
    // be dropped).
    bool HasRoom(size_t size) const;
    // Appends bytes to the side file, written through to the disk.
    void PostSide(std::string bytes);
    // Ends the take. Version 2: the footer (the frame records written and
    // tableCount) goes to the side file, the side file is appended to the
    // recording and then deleted; when the append fails the recording is cut
    // back to its frames and the side file kept. A take without a whole frame
    // record is removed.
    void End(bool version2, uint32_t tableCount);

    // Waits until everything posted so far is on the disk (bounded).
    bool Drain(uint32_t timeoutMs);
    // Frames dropped because the queue was full, since construction, and
    // since the take under way began.
    uint64_t DroppedRecords() const;
    uint64_t DroppedInTake() const;
    // Items the queue holds without growing: stays put once streaming.
    size_t QueueCapacity() const;

    // Process-wide: where failures of writers whose owner has gone are told
    // (null: the debugger output only). Any thread.
    static void SetUnownedFailureHandler(FailureHandler handler);
    // Process-wide: waits until every writer thread of the process has ended
    // (bounded); true when none is left.
    static bool WaitForWriters(uint32_t timeoutMs);
    // The last takes of the writer threads that have not ended (their paths;
    // a writer that never had a take has none).
    static std::vector<std::string> UnfinishedWriters();

    // Test hook: a write that would take a file past this many bytes fails
    // (0 = no limit), as on a full disk.
    void SetWriteLimitForTest(uint64_t bytes);
    // Test hook: while stalled the writer thread takes nothing from the
    // queue, as when the disk stops answering.
    void StallForTest(bool stalled);
    // Test hook, process-wide: while held, every writer thread that comes to
    // write blocks inside the write until it is let go, as in a write to a
    // frozen file system.
    static void HoldWritesForTest(bool held);

private:
    struct Core;
    std::shared_ptr<Core> core_;  // shared with the writer thread
};
