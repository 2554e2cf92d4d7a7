// The buffered writer of recordings: the capture thread hands it frames (a
// hold on the pooled buffer the frame already lies in, never a copy and never
// a wait on the disk) and other bytes, and its own thread makes the take's
// files and writes them to the recording and to the side file in the order
// they came; a frame record goes out in one gathered write of its time,
// pixels and table number, and the buffer is let go only when that write is
// done. A take that ends without a whole frame record is removed (its file
// and side file).
//
// Letting go never waits for the disk: the destructor hands what is queued to
// the writer thread, waits at most kWriterCloseWaitMs for it to finish, and
// otherwise leaves it to finish on its own. The thread owns everything it
// still makes or writes (the queue, the frame holds, the files); failures it
// meets after its owner has gone are told to the process-wide handler
// (SetUnownedFailureHandler). The program waits for such writers when it
// ends, for a bounded time (WaitForWriters, UnfinishedWriters), and then
// silences them (SilenceAtExit): a writer that outlives the program finishes
// its take and tells nothing.
//
// Threads: Post*, HasRoom and Begin/End are called by one producer (the
// capture thread); the writer thread makes the files (TakeMaker) and does
// every write, truncation and close; Drain and the destructor may be called
// by the owner; the process-wide calls by any thread. The handlers are called on the writer thread, one at a time, never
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

// A take's files as the writer thread made them, or why they could not be.
struct TakeFiles {
    std::string path;                   // the file made, or the name that could not be made
    std::unique_ptr<ByteSource> file;   // null: not made
    std::unique_ptr<ByteSource> side;   // the side file (version 2), or null
    int refusal = 0;                    // the maker's own code of why not
    std::string what;                   // why not, in words
};

class RecordWriter {
public:
    // Makes a take's files; runs on the writer thread and may block on the
    // disk (nobody waits for it). Holds only what it was given.
    using TakeMaker = std::function<TakeFiles()>;
    // Called on the writer thread once a take's files were made or refused:
    // the name the take was begun under, and what was made (a null file:
    // refused; the files belong to the writer, which goes on with them).
    using MadeHandler = std::function<void(const std::string& begun, const TakeFiles& made)>;
    // Called on the writer thread when a write of the take under way failed:
    // the take's path and what failed. The take keeps what was written whole.
    using FailureHandler = std::function<void(const std::string& path, const std::string& what)>;
    // Called on the writer thread when the first frame record of a take is
    // written whole (the take holds a picture from now on).
    using FirstFrameHandler = std::function<void(const std::string& path)>;

    // queueLimitBytes bounds the bytes waiting for the disk; a frame that does
    // not fit is dropped (counted) instead of making the producer wait.
    RecordWriter(size_t queueLimitBytes, FailureHandler onFailure, FirstFrameHandler onFirstFrame = {},
                 MadeHandler onMade = {});
    // Ends the take under way and lets the writer thread write what is queued
    // and close the files; returns once it has, or after kWriterCloseWaitMs.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Starts a take under the name path: the writer thread makes its files
    // with make (a take whose files are refused writes nothing and tells
    // onMade), then writes start (header and, in version 1, the calibration
    // block). Records posted meanwhile wait in the queue.
    void Begin(std::string path, TakeMaker make, std::string start);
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
    // Process-wide: whether a writer thread of this process still makes or
    // writes the file at path (its take has not ended).
    static bool IsWriting(const std::string& path);
    // Process-wide: whether such a take is being finished (its end is
    // queued: its recording stopped or its owner went).
    static bool IsFinishing(const std::string& path);
    // Process-wide: waits until no writer thread of the process makes or
    // writes the file at path (bounded); true when none does.
    static bool WaitForTake(const std::string& path, uint32_t timeoutMs);
    // Process-wide, at the program's end once the bounded wait is over: no
    // writer thread tells anything from now on (no handler, no debugger
    // line); a telling under way is waited for. Writers still running go on
    // finishing their takes. Not undone.
    static void SilenceAtExit();
    // The takes not yet finished of the writer threads of the process (their
    // paths).
    static std::vector<std::string> UnfinishedWriters();

    // Test hook: a write that would take a file past this many bytes fails
    // (0 = no limit), as on a full disk.
    void SetWriteLimitForTest(uint64_t bytes);
    // Test hook: while stalled the writer thread takes nothing from the
    // queue, as when the disk stops answering.
    void StallForTest(bool stalled);
    // Test hook, process-wide: while held, every writer thread that comes to
    // make or write a file blocks inside that call until it is let go, as on
    // a frozen file system.
    static void HoldWritesForTest(bool held);
    // Test hook, process-wide: writer threads blocked by the hold now.
    static size_t HeldWritersForTest();

private:
    struct Core;
    std::shared_ptr<Core> core_;  // shared with the writer thread
};
