#include "capture/RecordWriter.h"

#include "capture/RecordingFormat.h"
#include "platform/DebugLog.h"
#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The queue's first room, doubled when it is full.
constexpr size_t kFirstQueueItems = 16;

// The writer threads of the process that have not ended, with their takes.
struct WriterRegistry {
    std::mutex lock;
    std::condition_variable ended;  // a writer thread or a take has ended
    // The takes of each writer thread not yet finished, oldest first (the one
    // its thread makes or writes, then those queued behind it), each with its
    // file's identity once made, so that any spelling of its path is known.
    struct Take {
        std::string path;
        bool made = false;
        bool ending = false;  // its end is queued: the take is being finished
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::map<const void*, std::deque<Take>> running;
    RecordWriter::FailureHandler unownedFailure;
    // Held while a writer whose owner has gone tells something; the program's
    // end takes it to silence them.
    std::mutex tellLock;
    bool silent = false;
};

WriterRegistry& Registry() {
    // Never destroyed: writer threads left to finish may end after the
    // program's statics are gone.
    static WriterRegistry* registry = new WriterRegistry;
    return *registry;
}

// The process-wide hold of the writes (a test's frozen disk).
struct WriteHold {
    std::mutex lock;
    std::condition_variable released;
    bool held = false;
    size_t waiting = 0;  // writer threads blocked by it
};

WriteHold& Hold() {
    static WriteHold* hold = new WriteHold;
    return *hold;
}

void WaitWhileWritesHeld() {
    WriteHold& h = Hold();
    std::unique_lock<std::mutex> lock(h.lock);
    if (!h.held) return;
    ++h.waiting;
    h.released.wait(lock, [&h] { return !h.held; });
    --h.waiting;
}

// Tells a failure of a writer whose owner has gone, unless the program has
// ended (then nothing the program made may be reached).
void TellUnowned(const std::string& path, const std::string& what) {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> tell(r.tellLock);
    if (r.silent) return;
    RecordWriter::FailureHandler unowned;
    {
        std::lock_guard<std::mutex> g(r.lock);
        unowned = r.unownedFailure;
    }
    pyr::DebugOutput("Recording: " + what + ": " + path + "\r\n");
    if (unowned) unowned(path, what);
}

// The unfinished take whose file is at path, or null.
const WriterRegistry::Take* TakeAtLocked(const WriterRegistry& r, const std::string& path) {
    if (path.empty()) return nullptr;
    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    for (const auto& [core, takes] : r.running) {
        for (const WriterRegistry::Take& take : takes) {
            if (take.path == path) return &take;
            if (exists && take.made && take.device == st.st_dev && take.inode == st.st_ino) return &take;
        }
    }
    return nullptr;
}

} // namespace

struct RecordWriter::Core {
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
        // Begin, Side: the bytes; Begin: the take and how its files are made.
        std::string text;
        std::string path;
        TakeMaker make;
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

    Core(size_t limit, FailureHandler failure, FirstFrameHandler firstFrame, MadeHandler made)
        : ring_(kFirstQueueItems), queueLimit_(limit), onFailure_(std::move(failure)),
          onFirstFrame_(std::move(firstFrame)), onMade_(std::move(made)) {}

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
    void MakeTake(Item& item);
    void FinishTake(bool version2, uint32_t tableCount);
    // The registry's view of this writer's takes: begun (producer), ending
    // (producer), made and finished (writer thread).
    void RegisterTake(const std::string& path);
    void RegisterEnding();
    void RegisterMade(const std::string& path, const ByteSource& file);
    void UnregisterTake();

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
    bool ended_ = false;       // the writer thread has closed everything
    bool takeFailed_ = false;  // producer's view of the take under way
    uint64_t dropped_ = 0;
    uint64_t droppedInTake_ = 0;
    bool stalled_ = false;
    uint64_t writeLimit_ = 0;
    // The handlers: called and replaced under handlerLock_ only.
    std::mutex handlerLock_;
    FailureHandler onFailure_;
    FirstFrameHandler onFirstFrame_;
    MadeHandler onMade_;
    Take take_;  // writer thread only
};

RecordWriter::RecordWriter(size_t queueLimitBytes, FailureHandler onFailure, FirstFrameHandler onFirstFrame,
                           MadeHandler onMade)
    : core_(std::make_shared<Core>(queueLimitBytes, std::move(onFailure), std::move(onFirstFrame),
                                   std::move(onMade))) {
    {
        WriterRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.lock);
        r.running[core_.get()];
    }
    // The thread holds the core: it outlives this object when the disk is slow.
    std::thread([core = core_] {
        core->Run();
        WriterRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.lock);
        r.running.erase(core.get());
        r.ended.notify_all();
    }).detach();
}

RecordWriter::~RecordWriter() {
    Core& c = *core_;
    {
        std::unique_lock<std::mutex> lock(c.mutex_);
        c.stop_ = true;
        c.wake_.notify_all();
        c.idle_.wait_for(lock, std::chrono::milliseconds(kWriterCloseWaitMs), [&c] { return c.ended_; });
    }
    // From now on nothing may reach the owner: what the thread still meets is
    // told process-wide.
    std::lock_guard<std::mutex> lock(c.handlerLock_);
    c.onFailure_ = &TellUnowned;
    c.onFirstFrame_ = nullptr;
    c.onMade_ = [](const std::string&, const TakeFiles& made) {
        if (!made.file) TellUnowned(made.path, made.what);
    };
}

void RecordWriter::SilenceAtExit() {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> tell(r.tellLock);
    r.silent = true;
    std::lock_guard<std::mutex> g(r.lock);
    r.unownedFailure = nullptr;
}

bool RecordWriter::IsWriting(const std::string& path) {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    return TakeAtLocked(r, path) != nullptr;
}

bool RecordWriter::IsFinishing(const std::string& path) {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    const WriterRegistry::Take* take = TakeAtLocked(r, path);
    return take != nullptr && take->ending;
}

bool RecordWriter::WaitForTake(const std::string& path, uint32_t timeoutMs) {
    WriterRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.lock);
    return r.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return TakeAtLocked(r, path) == nullptr; });
}

size_t RecordWriter::HeldWritersForTest() {
    WriteHold& h = Hold();
    std::lock_guard<std::mutex> lock(h.lock);
    return h.waiting;
}

void RecordWriter::SetUnownedFailureHandler(FailureHandler handler) {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.unownedFailure = std::move(handler);
}

bool RecordWriter::WaitForWriters(uint32_t timeoutMs) {
    WriterRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.lock);
    return r.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&r] { return r.running.empty(); });
}

std::vector<std::string> RecordWriter::UnfinishedWriters() {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::vector<std::string> paths;
    for (const auto& [core, takes] : r.running)
        for (const WriterRegistry::Take& take : takes) paths.push_back(take.path);
    return paths;
}

void RecordWriter::HoldWritesForTest(bool held) {
    WriteHold& h = Hold();
    {
        std::lock_guard<std::mutex> lock(h.lock);
        h.held = held;
    }
    h.released.notify_all();
}

void RecordWriter::Core::RegisterTake(const std::string& path) {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    WriterRegistry::Take take;
    take.path = path;
    r.running[this].push_back(std::move(take));
}

void RecordWriter::Core::RegisterEnding() {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::deque<WriterRegistry::Take>& takes = r.running[this];
    if (!takes.empty()) takes.back().ending = true;
}

void RecordWriter::Core::RegisterMade(const std::string& path, const ByteSource& file) {
    struct stat st{};
    const bool known = file.IsOpen() && ::fstat(file.file, &st) == 0;
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::deque<WriterRegistry::Take>& takes = r.running[this];
    if (takes.empty()) return;
    WriterRegistry::Take& take = takes.front();
    take.path = path;
    take.made = known;
    take.device = st.st_dev;
    take.inode = st.st_ino;
    // The take goes on under the name its file got.
    r.ended.notify_all();
}

void RecordWriter::Core::UnregisterTake() {
    WriterRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::deque<WriterRegistry::Take>& takes = r.running[this];
    if (!takes.empty()) takes.pop_front();
    r.ended.notify_all();
}

bool RecordWriter::Core::PushLocked(Item&& item) {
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

void RecordWriter::Core::Push(Item&& item) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = PushLocked(std::move(item));
    }
    if (wake) wake_.notify_one();
}

void RecordWriter::Begin(std::string path, TakeMaker make, std::string start) {
    Core::Item item;
    item.op = Core::Op::Begin;
    item.queued = start.size();
    item.text = std::move(start);
    item.path = std::move(path);
    item.make = std::move(make);
    core_->RegisterTake(item.path);
    {
        std::lock_guard<std::mutex> lock(core_->mutex_);
        core_->takeFailed_ = false;
        core_->droppedInTake_ = 0;
    }
    core_->Push(std::move(item));
}

bool RecordWriter::HasRoom(size_t size) const {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    return core_->queuedBytes_ == 0 || core_->queuedBytes_ + size <= core_->queueLimit_;
}

bool RecordWriter::PostRecord(uint32_t time, SharedFrame frame, size_t pixelBytes, bool withTable, uint32_t table) {
    Core& c = *core_;
    Core::Item item;
    item.op = Core::Op::Record;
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
        std::lock_guard<std::mutex> lock(c.mutex_);
        if (c.takeFailed_) return false;
        if (!whole || (c.queuedBytes_ > 0 && c.queuedBytes_ + item.queued > c.queueLimit_)) {
            ++c.dropped_;
            ++c.droppedInTake_;
            return false;
        }
        wake = c.PushLocked(std::move(item));
    }
    if (wake) c.wake_.notify_one();
    return true;
}

void RecordWriter::PostSide(std::string bytes) {
    Core::Item item;
    item.op = Core::Op::Side;
    item.queued = bytes.size();
    item.text = std::move(bytes);
    core_->Push(std::move(item));
}

void RecordWriter::End(bool version2, uint32_t tableCount) {
    Core::Item item;
    item.op = Core::Op::End;
    item.version2 = version2;
    item.tableCount = tableCount;
    core_->RegisterEnding();
    core_->Push(std::move(item));
}

bool RecordWriter::Drain(uint32_t timeoutMs) {
    Core& c = *core_;
    std::unique_lock<std::mutex> lock(c.mutex_);
    return c.idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&c] { return c.count_ == 0 && !c.busy_; });
}

uint64_t RecordWriter::DroppedRecords() const {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    return core_->dropped_;
}

uint64_t RecordWriter::DroppedInTake() const {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    return core_->droppedInTake_;
}

size_t RecordWriter::QueueCapacity() const {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    return core_->ring_.size();
}

void RecordWriter::SetWriteLimitForTest(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    core_->writeLimit_ = bytes;
}

void RecordWriter::StallForTest(bool stalled) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex_);
        core_->stalled_ = stalled;
    }
    core_->wake_.notify_all();
}

void RecordWriter::Core::Run() {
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
    lock.lock();
    ended_ = true;
    idle_.notify_all();
}

bool RecordWriter::Core::WriteWhole(ByteSource& file, uint64_t& end, const void* data, size_t size) {
    const pyr::WritePart part{data, size};
    return WriteWhole(file, end, &part, 1);
}

bool RecordWriter::Core::WriteWhole(ByteSource& file, uint64_t& end, const pyr::WritePart* parts, size_t count) {
    WaitWhileWritesHeld();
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

void RecordWriter::Core::FailTake(const std::string& what) {
    if (take_.failed) return;
    take_.failed = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        takeFailed_ = true;
    }
    std::lock_guard<std::mutex> lock(handlerLock_);
    if (onFailure_) onFailure_(take_.path, what);
}

void RecordWriter::Core::Process(Item& item) {
    switch (item.op) {
    case Op::Begin:
        if (take_.file) FinishTake(false, 0);
        MakeTake(item);
        break;
    case Op::Record: {
        if (!take_.file || take_.failed) break;
        const pyr::WritePart parts[] = {{item.head, sizeof item.head},
                                        {item.frame.Image().Pixels(), item.pixelBytes},
                                        {item.tail, item.tailBytes}};
        if (WriteWhole(*take_.file, take_.goodEnd, parts, item.tailBytes ? 3 : 2)) {
            if (++take_.frames == 1) {
                std::lock_guard<std::mutex> lock(handlerLock_);
                if (onFirstFrame_) onFirstFrame_(take_.path);
            }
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
void RecordWriter::Core::MakeTake(Item& item) {
    take_ = Take();
    take_.path = item.path;
    // Making a file on a frozen disk blocks here, never on the capture thread.
    WaitWhileWritesHeld();
    TakeFiles made = item.make ? item.make() : TakeFiles{item.path, nullptr, nullptr, 0, "no file is made"};
    if (!made.file || !made.file->IsOpen()) {
        made.file.reset();
        take_.failed = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            takeFailed_ = true;
        }
        UnregisterTake();
        std::lock_guard<std::mutex> lock(handlerLock_);
        if (onMade_) onMade_(item.path, made);
        return;
    }
    RegisterMade(made.path, *made.file);
    {
        std::lock_guard<std::mutex> lock(handlerLock_);
        if (onMade_) onMade_(item.path, made);
    }
    take_.path = made.path;
    take_.file = std::move(made.file);
    take_.side = std::move(made.side);
    if (!WriteWhole(*take_.file, take_.goodEnd, item.text.data(), item.text.size())) {
        FailTake("the start of the recording cannot be written");
    }
}

void RecordWriter::Core::FinishTake(bool version2, uint32_t tableCount) {
    if (!take_.file) return;
    // The take is over (closed or removed) once this returns: it is no longer
    // this writer's file.
    struct Unregister {
        Core& core;
        ~Unregister() { core.UnregisterTake(); }
    } unregister{*this};
    const std::string sidePath = take_.path + std::string(kRecordingSideSuffix);
    if (take_.frames == 0) {
        // Not a single picture reached the disk (it is full, or the take
        // ended before its first frame): no empty file is left behind.
        if (take_.side) take_.side->Close();
        take_.file->Close();
        std::remove(take_.path.c_str());
        if (version2 || take_.side) std::remove(sidePath.c_str());
        take_ = Take();
        return;
    }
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
