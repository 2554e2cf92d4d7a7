// The buffered writer of recordings: the capture thread hands it frames (a
// hold on the pooled buffer the frame already lies in, never a copy and never
// a wait on the disk) and other bytes, and its own thread writes them to the
// recording and to the side file in the order they came; a frame record goes
// out in one gathered write of its time, pixels and table number, and the
// buffer is let go only when that write is done.
//
// Threads: Post*, HasRoom and Begin/End are called by one producer (the
// capture thread); the writer thread does every write, truncation and close
// of the files it was given; Drain and the destructor may be called by the
// owner. Once the queue has held its most items, posting allocates nothing.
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
#include <thread>
#include <vector>

class RecordWriter {
public:
    // Called on the writer thread when a write of the take under way failed:
    // the take's path and what failed. The take keeps what was written whole.
    using FailureHandler = std::function<void(const std::string& path, const std::string& what)>;

    // queueLimitBytes bounds the bytes waiting for the disk; a frame that does
    // not fit is dropped (counted) instead of making the producer wait.
    explicit RecordWriter(size_t queueLimitBytes, FailureHandler onFailure);
    ~RecordWriter();  // writes what is queued, closes the files, ends the thread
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
    // back to its frames and the side file kept.
    void End(bool version2, uint32_t tableCount);

    // Waits until everything posted so far is on the disk (bounded).
    bool Drain(uint32_t timeoutMs);
    // Frames dropped because the queue was full, since construction, and
    // since the take under way began.
    uint64_t DroppedRecords() const;
    uint64_t DroppedInTake() const;
    // Items the queue holds without growing: stays put once streaming.
    size_t QueueCapacity() const;

    // Test hook: a write that would take a file past this many bytes fails
    // (0 = no limit), as on a full disk.
    void SetWriteLimitForTest(uint64_t bytes);
    // Test hook: while stalled the writer thread takes nothing from the
    // queue, as when the disk stops answering.
    void StallForTest(bool stalled);

private:
    enum class Op { Begin, Record, Side, End };
    struct Item {
        Op op = Op::Record;
        size_t queued = 0;  // bytes it adds to the queue
        // Record: the bytes before and after the pixels, and the pixels.
        uint8_t head[4] = {};
        uint8_t tail[4] = {};
        size_t tailBytes = 0;
        SharedFrame frame;
        size_t pixelBytes = 0;
        // Begin, Side: the bytes; Begin: the take.
        std::string text;
        std::string path;
        std::unique_ptr<ByteSource> file;
        std::unique_ptr<ByteSource> side;
        // End.
        uint32_t tableCount = 0;
        bool version2 = false;
    };
    struct Take {
        std::string path;
        std::unique_ptr<ByteSource> file;
        std::unique_ptr<ByteSource> side;
        uint64_t goodEnd = 0;   // bytes of the recording written whole
        uint64_t sideEnd = 0;
        uint32_t frames = 0;    // frame records written whole
        bool failed = false;
    };

    void Run();
    void Process(Item& item);
    // Queues an item (under mutex_); the ring grows only past its most items.
    // True when the writer thread sleeps: the caller wakes it once the lock
    // is let go (so it does not wake only to wait for the lock).
    bool PushLocked(Item&& item);
    void Push(Item&& item);
    bool WriteWhole(ByteSource& file, uint64_t& end, const void* data, size_t size);
    bool WriteWhole(ByteSource& file, uint64_t& end, const pyr::WritePart* parts, size_t count);
    void FailTake(const std::string& what);
    void FinishTake(bool version2, uint32_t tableCount);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<Item> ring_;  // the queue: count_ items from first_ on, wrapping
    size_t first_ = 0;
    size_t count_ = 0;
    size_t queuedBytes_ = 0;
    const size_t queueLimit_;
    bool busy_ = false;
    bool sleeping_ = false;  // the writer thread waits for items
    bool stop_ = false;
    bool takeFailed_ = false;  // producer's view of the take under way
    uint64_t dropped_ = 0;
    uint64_t droppedInTake_ = 0;
    bool stalled_ = false;
    uint64_t writeLimit_ = 0;
    FailureHandler onFailure_;
    Take take_;  // writer thread only
    std::thread thread_;
};
