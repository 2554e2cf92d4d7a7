// The buffered writer of recordings: the capture thread hands it bytes (a copy
// into a pooled buffer, never a wait on the disk) and its own thread writes
// them to the recording and to the side file in the order they came.
//
// Threads: Post* and Begin/End are called by one producer (the capture
// thread); the writer thread does every write, truncation and close of the
// files it was given; Drain and the destructor may be called by the owner.
#pragma once

#include "imaging/ByteSource.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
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
    // Appends a frame record assembled by fill into a pooled buffer of size
    // bytes; the record's byte 4 (where a frame's pixels begin) lies on a
    // 16-byte boundary. False (nothing queued) when the queue is full or the
    // take failed.
    bool PostRecord(size_t size, const std::function<void(uint8_t*)>& fill);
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

    // Test hook: a write that would take a file past this many bytes fails
    // (0 = no limit), as on a full disk.
    void SetWriteLimitForTest(uint64_t bytes);
    // Test hook: while stalled the writer thread takes nothing from the
    // queue, as when the disk stops answering.
    void StallForTest(bool stalled);

private:
    enum class Op { Begin, Record, Side, End };
    // Bytes before a record in its pooled buffer, so that its byte 4 is
    // 16-byte aligned (buffers come 16-byte aligned from the allocator).
    static constexpr size_t kRecordLead = 12;
    struct Item {
        Op op;
        std::vector<uint8_t> bytes;
        std::string text;
        std::string path;
        std::unique_ptr<ByteSource> file;
        std::unique_ptr<ByteSource> side;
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
    bool WriteWhole(ByteSource& file, uint64_t& end, const void* data, size_t size);
    void FailTake(const std::string& what);
    void FinishTake(bool version2, uint32_t tableCount);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    std::vector<std::vector<uint8_t>> pool_;
    size_t queuedBytes_ = 0;
    const size_t queueLimit_;
    bool busy_ = false;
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
