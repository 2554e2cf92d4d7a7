#include "capture/RecordWriter.h"

#include "capture/RecordingFormat.h"
#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// The queue's first room, doubled when it is full.
constexpr size_t kFirstQueueItems = 16;

} // namespace

RecordWriter::RecordWriter(size_t queueLimitBytes, FailureHandler onFailure)
    : ring_(kFirstQueueItems), queueLimit_(queueLimitBytes), onFailure_(std::move(onFailure)) {
    thread_ = std::thread([this] { Run(); });
}

RecordWriter::~RecordWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool RecordWriter::PushLocked(Item&& item) {
    if (count_ == ring_.size()) {
        std::vector<Item> bigger(ring_.size() * 2);
        for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(first_ + i) % ring_.size()]);
        ring_.swap(bigger);
        first_ = 0;
    }
    queuedBytes_ += item.queued;
    ring_[(first_ + count_) % ring_.size()] = std::move(item);
    ++count_;
    return sleeping_;
}

void RecordWriter::Push(Item&& item) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = PushLocked(std::move(item));
    }
    if (wake) wake_.notify_one();
}

void RecordWriter::Begin(std::string path, std::unique_ptr<ByteSource> file, std::unique_ptr<ByteSource> sideFile,
                         std::string start) {
    Item item;
    item.op = Op::Begin;
    item.queued = start.size();
    item.text = std::move(start);
    item.path = std::move(path);
    item.file = std::move(file);
    item.side = std::move(sideFile);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        takeFailed_ = false;
        droppedInTake_ = 0;
    }
    Push(std::move(item));
}

bool RecordWriter::HasRoom(size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queuedBytes_ == 0 || queuedBytes_ + size <= queueLimit_;
}

bool RecordWriter::PostRecord(uint32_t time, SharedFrame frame, size_t pixelBytes, bool withTable, uint32_t table) {
    Item item;
    item.op = Op::Record;
    PutU32(item.head, time);
    if (withTable) {
        PutU32(item.tail, table);
        item.tailBytes = 4;
    }
    item.pixelBytes = pixelBytes;
    item.queued = sizeof item.head + pixelBytes + item.tailBytes;
    const bool whole = frame && frame.Image().PixelBytes() >= pixelBytes;
    item.frame = std::move(frame);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (takeFailed_) return false;
        if (!whole || (queuedBytes_ > 0 && queuedBytes_ + item.queued > queueLimit_)) {
            ++dropped_;
            ++droppedInTake_;
            return false;
        }
        wake = PushLocked(std::move(item));
    }
    if (wake) wake_.notify_one();
    return true;
}

void RecordWriter::PostSide(std::string bytes) {
    Item item;
    item.op = Op::Side;
    item.queued = bytes.size();
    item.text = std::move(bytes);
    Push(std::move(item));
}

void RecordWriter::End(bool version2, uint32_t tableCount) {
    Item item;
    item.op = Op::End;
    item.version2 = version2;
    item.tableCount = tableCount;
    Push(std::move(item));
}

bool RecordWriter::Drain(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count_ == 0 && !busy_; });
}

uint64_t RecordWriter::DroppedRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

uint64_t RecordWriter::DroppedInTake() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedInTake_;
}

size_t RecordWriter::QueueCapacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ring_.size();
}

void RecordWriter::SetWriteLimitForTest(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeLimit_ = bytes;
}

void RecordWriter::StallForTest(bool stalled) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_ = stalled;
    }
    wake_.notify_all();
}

void RecordWriter::Run() {
    // The capture thread that wakes this one goes on with its frame first.
    pyr::MarkThreadBatch();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        sleeping_ = true;
        wake_.wait(lock, [this] { return stop_ || (count_ != 0 && !stalled_); });
        sleeping_ = false;
        if (count_ == 0) break;  // stopping with nothing left
        Item item = std::move(ring_[first_]);
        first_ = (first_ + 1) % ring_.size();
        --count_;
        busy_ = true;
        lock.unlock();
        Process(item);
        // The frame's buffer goes back only now that its write is done.
        item.frame.Reset();
        lock.lock();
        queuedBytes_ -= item.queued;
        busy_ = false;
        if (count_ == 0) idle_.notify_all();
    }
    lock.unlock();
    if (take_.file) FinishTake(false, 0);
}

bool RecordWriter::WriteWhole(ByteSource& file, uint64_t& end, const void* data, size_t size) {
    const pyr::WritePart part{data, size};
    return WriteWhole(file, end, &part, 1);
}

bool RecordWriter::WriteWhole(ByteSource& file, uint64_t& end, const pyr::WritePart* parts, size_t count) {
    uint64_t limit = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limit = writeLimit_;
    }
    constexpr size_t kMostParts = 3;
    pyr::WritePart cut[kMostParts];
    size_t size = 0;
    for (size_t i = 0; i < count && i < kMostParts; ++i) {
        cut[i] = parts[i];
        size += parts[i].size;
    }
    count = std::min(count, kMostParts);
    bool ok = true;
    if (limit != 0 && end + size > limit) {
        // As on a full disk: the bytes up to the limit go out, then the write fails.
        uint64_t room = end < limit ? limit - end : 0;
        for (size_t i = 0; i < count; ++i) {
            cut[i].size = static_cast<size_t>(std::min<uint64_t>(cut[i].size, room));
            room -= cut[i].size;
        }
        ok = false;
    }
    if (!file.IsOpen() || !pyr::WriteFullGathered(file.file, cut, count)) ok = false;
    if (ok) {
        end += size;
        return true;
    }
    // Cut a partial write back, so the file ends with whole records.
    if (::ftruncate(file.file, static_cast<off_t>(end)) == 0) file.Seek(end);
    return false;
}

void RecordWriter::FailTake(const std::string& what) {
    if (take_.failed) return;
    take_.failed = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        takeFailed_ = true;
    }
    if (onFailure_) onFailure_(take_.path, what);
}

void RecordWriter::Process(Item& item) {
    switch (item.op) {
    case Op::Begin:
        if (take_.file) FinishTake(false, 0);
        take_ = Take();
        take_.path = std::move(item.path);
        take_.file = std::move(item.file);
        take_.side = std::move(item.side);
        if (!WriteWhole(*take_.file, take_.goodEnd, item.text.data(), item.text.size())) {
            FailTake("the start of the recording cannot be written");
        }
        break;
    case Op::Record: {
        if (!take_.file || take_.failed) break;
        const pyr::WritePart parts[] = {{item.head, sizeof item.head},
                                        {item.frame.Image().Pixels(), item.pixelBytes},
                                        {item.tail, item.tailBytes}};
        if (WriteWhole(*take_.file, take_.goodEnd, parts, item.tailBytes ? 3 : 2)) {
            ++take_.frames;
        } else {
            FailTake("a frame cannot be written (the disk may be full)");
        }
        break;
    }
    case Op::Side:
        if (!take_.side || !take_.side->IsOpen() || take_.failed) break;
        // Table records are written through, so they outlive a crash.
        if (!WriteWhole(*take_.side, take_.sideEnd, item.text.data(), item.text.size()) ||
            ::fdatasync(take_.side->file) != 0) {
            FailTake("a table record cannot be written to the side file");
        }
        break;
    case Op::End:
        FinishTake(item.version2, item.tableCount);
        break;
    }
}
void RecordWriter::FinishTake(bool version2, uint32_t tableCount) {
    if (!take_.file) return;
    const std::string sidePath = take_.path + std::string(kRecordingSideSuffix);
    if (version2 && take_.side && take_.side->IsOpen()) {
        const std::string footer = EncodeRecordingFooter(RecordingFooter{take_.frames, tableCount});
        bool ok = WriteWhole(*take_.side, take_.sideEnd, footer.data(), footer.size());
        ok = take_.side->Close() == 1 && ok;
        ByteSource tables;
        ok = ok && tables.Load(sidePath, {}, nullptr) != nullptr;
        uint64_t end = take_.goodEnd;
        ok = ok && WriteWhole(*take_.file, end, tables.begin, tables.Bytes().size());
        ok = ok && ::fsync(take_.file->file) == 0;
        if (ok) {
            std::remove(sidePath.c_str());
        } else {
            // The frames stay; a reader takes the tables from the side file.
            if (::ftruncate(take_.file->file, static_cast<off_t>(take_.goodEnd)) != 0) {
                // nothing more can be done: the reader stops at the tables' start
            }
            FailTake("the tables cannot be appended; they stay in the side file");
        }
    } else if (take_.side) {
        take_.side->Close();
    }
    take_.file->Close();
    take_ = Take();
}
