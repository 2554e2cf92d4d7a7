#include "capture/RecordWriter.h"

#include "capture/RecordingFormat.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

RecordWriter::RecordWriter(size_t queueLimitBytes, FailureHandler onFailure)
    : queueLimit_(queueLimitBytes), onFailure_(std::move(onFailure)) {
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

void RecordWriter::Begin(std::string path, std::unique_ptr<ByteSource> file, std::unique_ptr<ByteSource> sideFile,
                         std::string start) {
    Item item{Op::Begin, {}, std::move(start), std::move(path), std::move(file), std::move(sideFile)};
    std::lock_guard<std::mutex> lock(mutex_);
    takeFailed_ = false;
    droppedInTake_ = 0;
    queuedBytes_ += item.text.size();
    queue_.push_back(std::move(item));
    wake_.notify_one();
}

bool RecordWriter::PostRecord(size_t size, const std::function<void(uint8_t*)>& fill) {
    std::vector<uint8_t> buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (takeFailed_) return false;
        if (queuedBytes_ > 0 && queuedBytes_ + size > queueLimit_) {
            ++dropped_;
            ++droppedInTake_;
            return false;
        }
        queuedBytes_ += size;
        if (!pool_.empty()) {
            buffer = std::move(pool_.back());
            pool_.pop_back();
        }
    }
    // The copy runs outside the lock, so the writer thread never waits for it.
    buffer.resize(kRecordLead + size);
    fill(buffer.data() + kRecordLead);
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Item{Op::Record, std::move(buffer), {}, {}, nullptr, nullptr});
    wake_.notify_one();
    return true;
}

void RecordWriter::PostSide(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    queuedBytes_ += bytes.size();
    queue_.push_back(Item{Op::Side, {}, std::move(bytes), {}, nullptr, nullptr});
    wake_.notify_one();
}

void RecordWriter::End(bool version2, uint32_t tableCount) {
    Item item{Op::End, {}, {}, {}, nullptr, nullptr};
    item.version2 = version2;
    item.tableCount = tableCount;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(item));
    wake_.notify_one();
}

bool RecordWriter::Drain(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
}

uint64_t RecordWriter::DroppedRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

uint64_t RecordWriter::DroppedInTake() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return droppedInTake_;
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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (!queue_.empty() && !stalled_); });
        if (queue_.empty()) break;  // stopping with nothing left
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        Process(item);
        lock.lock();
        queuedBytes_ -= item.op == Op::Record ? item.bytes.size() - kRecordLead : item.text.size();
        if (item.op == Op::Record) pool_.push_back(std::move(item.bytes));
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    lock.unlock();
    if (take_.file) FinishTake(false, 0);
}

bool RecordWriter::WriteWhole(ByteSource& file, uint64_t& end, const void* data, size_t size) {
    uint64_t limit = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limit = writeLimit_;
    }
    bool ok = true;
    size_t n = size;
    if (limit != 0 && end + size > limit) {
        n = end < limit ? static_cast<size_t>(limit - end) : 0;
        ok = false;
    }
    if (n > 0 && file.Write(data, n) != 1) ok = false;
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
    case Op::Record:
        if (!take_.file || take_.failed) break;
        if (WriteWhole(*take_.file, take_.goodEnd, item.bytes.data() + kRecordLead,
                       item.bytes.size() - kRecordLead)) {
            ++take_.frames;
        } else {
            FailTake("a frame cannot be written (the disk may be full)");
        }
        break;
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
