/*
 * Plays a recording or raw image without a window, and gives the same recording to a background
 * scan and an AVI exporter. PlaybackCore opens a file through the reader, keeps the picture
 * buffers and the playback clock, and renders each shown frame. Tick turns elapsed milliseconds
 * into recording time and shows the pending frame once it is due. PlaybackScan and
 * PlaybackAviSource read frames by index into buffers of their own, using the core's reader and
 * table slots, so the core's picture and position stay as they are. Reject resets every field, so
 * each open starts from the same empty state.
 */
#include "measure/PlaybackCore.h"

#include "app/ColorScale.h"
#include "measure/AviWriter.h"
#include "platform/FileAccess.h"
#include "platform/Number.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

// Each step doubles the speed, and no step is zero. NextPlaybackSpeed moves one index along this
// ladder and stops at the ends: 4 up gives 8, 32 up stays 32, -1 up gives 1.
constexpr int kSpeedLadder[] = {-32, -16, -8, -4, -2, -1, 1, 2, 4, 8, 16, 32};
constexpr int kSpeedSteps = int(sizeof kSpeedLadder / sizeof kSpeedLadder[0]);

// Counting off is all the playback window asks of the live renderer: no band,
// no regions, no alarm.
CounterSettings NoCounter() {
    CounterSettings c;
    c.CounterOn = 0;
    c.Mix = 0;
    return c;
}

// Frame counts above INT32_MAX are capped so they fit the int32_t frame fields: 3,000,000,000
// becomes 2,147,483,647.
int32_t ClampFrames(uint64_t n) { return n > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(n); }

} // namespace

// Uses steady_clock, so changing the wall clock does not move playback. Only differences between
// readings are used, since Tick subtracts anchorTick_.
PlaybackClock PlaybackClock::System() {
    return PlaybackClock{[] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }};
}

// A speed that is not on the ladder (0, 3) gives 1. A direction of 0 gives the same speed back.
int NextPlaybackSpeed(int speed, int direction) {
    int at = -1;
    for (int i = 0; i < kSpeedSteps; ++i)
        if (kSpeedLadder[i] == speed) at = i;
    if (at < 0) return 1;
    if (direction > 0) at = std::min(at + 1, kSpeedSteps - 1);
    if (direction < 0) at = std::max(at - 1, 0);
    return kSpeedLadder[at];
}

std::string PlaybackTitle(const std::string& name, int64_t frameCount, uint32_t frameTimeMs,
                          uint32_t lastFrameTimeMs, const pyr::SystemTime& start, const PlaybackTitleWords& w) {
    if (frameCount <= 1) return name;
    // Whole seconds, truncated. The length picks the format, so both times use the same units:
    // 3,725,000 ms is 3725 s, which prints as 1 h 2 min 5 s.
    const uint32_t cur = frameTimeMs / 1000, len = lastFrameTimeMs / 1000;
    const char* H = w.hours.c_str();
    const char* M = w.minutes.c_str();
    const char* S = w.seconds.c_str();
    const char* Z = w.tail.c_str();
    std::string times;
    if (len >= 3600) {
        times = pyr::FormatC("%u%s%u%s%u%s / %u%s%u%s%u%s%s", cur / 3600, H, (cur / 60) % 60, M, cur % 60, S,
                             len / 3600, H, (len / 60) % 60, M, len % 60, S, Z);
    } else if (len >= 60) {
        times = pyr::FormatC("%u%s%u%s / %u%s%u%s%s", (cur / 60) % 60, M, cur % 60, S, (len / 60) % 60, M,
                             len % 60, S, Z);
    } else {
        times = pyr::FormatC("%u%s / %u%s%s", cur % 60, S, len % 60, S, Z);
    }
    // The clock time of the shown frame: the start (local time) plus the whole seconds.
    std::tm tm{};
    tm.tm_year = int(start.year) - 1900;
    tm.tm_mon = int(start.month) - 1;
    tm.tm_mday = int(start.day) + 0;
    tm.tm_hour = start.hour;
    tm.tm_min = start.minute;
    // tm_sec may go past 59. mktime normalises it into minutes, hours and days: a start of
    // 23:59:50 plus 15 s shows 00:00:05 of the next day. tm_isdst = -1 lets mktime decide on
    // daylight saving.
    tm.tm_sec = int(start.second) + int(cur);
    tm.tm_isdst = -1;
    std::tm shown = tm;
    // If mktime fails, the unnormalised fields are printed, so the seconds may read above 59.
    if (std::mktime(&shown) == std::time_t(-1)) shown = tm;
    // The year is printed as two digits, for example 2024 as 24.
    return pyr::FormatC("%s    %s    %02d/%02d/%02d %02d:%02d:%02d", name.c_str(), times.c_str(),
                        (shown.tm_year + 1900) % 100, shown.tm_mon + 1, shown.tm_mday, shown.tm_hour, shown.tm_min,
                        shown.tm_sec);
}

// ---------------------------------------------------------------------------

PlaybackCore::PlaybackCore(PlaybackClock clock) : clock_(std::move(clock)), noCounter_(NoCounter()) {
    // The link is given the range and the empty table before Reject runs, so it never points at
    // nothing. Reject then builds the black pictures, and the error is cleared so a new core
    // reports none.
    link_.Range = &colorState_;
    link_.Table = &emptyTable_;
    Reject("nothing opened");
    error_.clear();
}

PlaybackCore::~PlaybackCore() = default;

void PlaybackCore::Reject(const std::string& why) {
    // Frees the raw-image bytes and closes the reader, then resets the pictures and all clock
    // state to one shape whatever was open before.
    reader_.Close();
    memoryFile_.clear();
    error_ = why;
    // All three pictures exist for a rejected file: black, 320 x 240.
    raw_.CreateInMemory(kRejectedWidth, kRejectedHeight, 16);
    renderer_.Allocate(kRejectedWidth, kRejectedHeight);
    ++pictureVersion_;
    frameCount_ = shown_ = next_ = 0;
    pending_ = playing_ = false;
    pendingTime_ = frameTime_ = lastFrameTime_ = 0;
    speed_ = 1;
    currentTable_ = 0;
    // Re-points the link, because currentTable_ went back to slot 0.
    link_.Table = &Table();
}

bool PlaybackCore::Open(const std::string& path) {
    auto file = std::make_unique<FileRecordingSource>();
    if (!file->Open(path)) {
        Reject("the file cannot be opened (missing, unreadable, or already open)");
        return false;
    }
    uint8_t head[kRecordingHeaderSize];
    if (file->ReadAt(0, head, sizeof head) &&
        ClassifyRecordingHeader(DecodeRecordingHeader(head)) == RecordingKind::RawImage) {
        // A raw image is read whole (it is one frame) and its file closed, so
        // it can be opened any number of times and scanned from memory.
        const RecordingHeader h = DecodeRecordingHeader(head);
        // The largest size a raw image can have: header, fixed calibration, the most table pairs,
        // 4 bytes, and one frame with each side capped at kRecordingMaxSide. A longer file is read
        // only up to this size.
        const uint64_t limit = kRecordingHeaderSize + kCalibrationFixedSize +
                               uint64_t(kThermoMaxPoints) * kThermoPairSize + 4 +
                               RecordingFrameBytes(std::min(h.width, kRecordingMaxSide),
                                                   std::min(h.height, kRecordingMaxSide));
        const uint64_t size = std::min(file->Size(), limit);
        std::vector<uint8_t> bytes(size_t(size), 0);
        if (!file->ReadAt(0, bytes.data(), bytes.size())) {
            Reject("the raw image cannot be read");
            return false;
        }
        // The file is closed before the memory source takes over, so the path is not held open.
        file.reset();
        auto mem = std::make_unique<MemoryRecordingSource>(bytes.data(), bytes.size());
        return OpenReader(std::move(mem), nullptr, std::move(bytes));
    }
    std::unique_ptr<RecordingSource> side;
    auto sideFile = std::make_unique<FileRecordingSource>();
    // The side file is optional: when path plus the suffix cannot be opened, side stays null.
    if (sideFile->Open(path + std::string(kRecordingSideSuffix))) side = std::move(sideFile);
    return Open(std::move(file), std::move(side));
}

bool PlaybackCore::Open(std::unique_ptr<RecordingSource> source, std::unique_ptr<RecordingSource> side) {
    return OpenReader(std::move(source), std::move(side), {});
}

bool PlaybackCore::OpenReader(std::unique_ptr<RecordingSource> source, std::unique_ptr<RecordingSource> side,
                              std::vector<uint8_t> memory) {
    // Clears any earlier file first, with an empty error.
    Reject("");
    // A memory source reads these bytes; moving the vector keeps them where they are.
    memoryFile_ = std::move(memory);
    if (!source) {
        error_ = "nothing to open";
        return false;
    }
    if (!reader_.Open(std::move(source), std::move(side))) {
        // The text is copied out first, because Reject closes the reader before it stores the
        // reason.
        const std::string why = reader_.Error();
        Reject(why);
        return false;
    }
    // A raw image must hold a frame. A recording with none is accepted and shows nothing (see
    // below).
    if (reader_.FrameCount() == 0 && reader_.Kind() == RecordingKind::RawImage) {
        Reject("the raw image holds no frame");
        return false;
    }
    const int32_t w = int32_t(reader_.Width()), h = int32_t(reader_.Height());
    // ReadFrame writes straight into raw_.Pixels(), so the buffer's row stride must equal the
    // recording's frame stride, or the rows would be misplaced.
    if (raw_.CreateInMemory(w, h, 16) != 1 || !renderer_.Allocate(w, h) ||
        uint64_t(raw_.Stride()) != RecordingFrameStride(reader_.Width())) {
        Reject("the picture buffers cannot be made");
        return false;
    }
    ++pictureVersion_;
    startTime_ = reader_.Header().startTime;
    frameCount_ = ClampFrames(reader_.FrameCount());
    frameTime_ = 0;
    lastFrameTime_ = 0;
    // The length shown in the title. It stays 0 if the last frame's time cannot be read.
    if (frameCount_ > 0) ReadTime(frameCount_ - 1, &lastFrameTime_);
    currentTable_ = 0;
    link_.Table = &Table();
    speed_ = 1;
    if (frameCount_ == 0) return true;  // a recording cut before its first frame: nothing to show

    // The first frame is shown at once, coloured with its own automatic range.
    uint32_t t = 0;
    if (ShowFrame(0, &t)) {
        RenderFrame();
        RenderFrame();
        frameTime_ = t;
    }
    shown_ = 0;
    next_ = 0;
    // Raw images stay still. Play itself needs two frames, so a recording of one frame also stays
    // paused.
    if (reader_.Kind() == RecordingKind::RawImage) return true;
    Play();
    return true;
}

ThermoTable& PlaybackCore::Table() {
    // The reader's tables are not changed by the player; the colour-scale
    // link asks for a plain pointer.
    const ThermoTable* t = reader_.IsOpen() ? reader_.Table(uint32_t(currentTable_) + 1) : nullptr;
    return t ? const_cast<ThermoTable&>(*t) : emptyTable_;
}

const ThermoTable& PlaybackCore::Table() const { return const_cast<PlaybackCore*>(this)->Table(); }

const ImageBuffer& PlaybackCore::Shown() const {
    return IsGreyType(colorState_.Type) ? renderer_.Grey() : renderer_.Colour();
}

bool PlaybackCore::ReadTime(int64_t index, uint32_t* time) const {
    if (index < 0 || index >= frameCount_) return false;
    return reader_.ReadFrameTime(uint64_t(index), *time);
}

void PlaybackCore::SwitchTable(uint32_t number) {
    // Numbers outside the tables the file holds keep the table in use.
    if (number < 1 || number > reader_.TableCount() || reader_.Table(number) == nullptr) return;
    // onTableChanged fires only when the slot really changes.
    if (int(number) - 1 == currentTable_) return;
    currentTable_ = int(number) - 1;
    link_.Table = &Table();
    if (onTableChanged) onTableChanged();
}

bool PlaybackCore::ShowFrame(int64_t index, uint32_t* time) {
    if (index < 0 || index >= frameCount_) return false;
    RecordingFrameRecord rec;
    if (!reader_.ReadFrame(uint64_t(index), rec, raw_.Pixels())) return false;
    // Only Version2 frame records choose their table here.
    if (reader_.Kind() == RecordingKind::Version2) SwitchTable(rec.tableNumber);
    *time = rec.timeMs;
    return true;
}

int PlaybackCore::RenderFrame() {
    link_.Palette = colorState_.Type;
    // Every render bumps pictureVersion_, so viewers know Colour and Grey changed.
    ++pictureVersion_;
    return renderer_.RenderFrame(raw_, Table(), colorState_, noCounter_, Now());
}

bool PlaybackCore::ReadPending() {
    uint32_t t = 0;
    if (!ReadTime(next_, &t)) return false;
    pendingTime_ = t;
    pending_ = true;
    return true;
}

// Pairs a recording time with a clock tick. Tick then finds the clock time as anchorTime_ + (now -
// anchorTick_ + 15) * speed_: anchored at 2000 ms on tick 10000, speed 2, now 10100, this gives
// 2230, so a frame at 2200 is due.
void PlaybackCore::Anchor(uint32_t recordingTime) {
    anchorTime_ = int64_t(recordingTime);
    anchorTick_ = Now();
}

void PlaybackCore::SampleLiveShapes() {
    // Live shapes are sampled with the clock's milliseconds cut to 32 bits, not the frame's
    // recording time.
    const uint32_t now = uint32_t(Now());
    for (const auto& s : shapes_)
        if (s->Live) s->TakeSample(raw_, now, Table());
}

void PlaybackCore::Play() {
    if (!CanPlay()) return;
    if (!playing_) {
        playing_ = true;
        if (!pending_) ReadPending();
        // Anchoring at the pending frame's time makes it due at once. Without a pending time, the
        // shown frame's time is used.
        Anchor(pending_ ? pendingTime_ : frameTime_);
    } else if (speed_ != 1) {
        speed_ = 1;
        if (!pending_) ReadPending();
        Anchor(pending_ ? pendingTime_ : frameTime_);
    }
}

void PlaybackCore::Pause() {
    if (!playing_) return;
    // pending_ is kept, so Play goes on with the same next frame and anchors again.
    playing_ = false;
    speed_ = 1;
}

int PlaybackCore::StepSpeed(int direction) {
    if (!playing_) return 0;
    const int to = NextPlaybackSpeed(speed_, direction);
    if (to == speed_) return speed_;
    // The clock goes on from the shown frame's time at the new rate.
    speed_ = to;
    // Re-anchoring at the shown time keeps the recording position steady while the rate changes.
    Anchor(frameTime_);
    return speed_;
}

void PlaybackCore::SeekFrame(int64_t n) {
    if (frameCount_ <= 0) return;
    n = std::clamp<int64_t>(n, 0, frameCount_ - 1);
    uint32_t t = 0;
    if (!ShowFrame(n, &t)) return;
    frameTime_ = t;
    RenderFrame();
    shown_ = int32_t(n);
    // next_ is the shown frame and pending_ is cleared. The next Tick reads frame n's time, which
    // equals the anchor, so n is due at once and shown again before the clock moves on.
    next_ = int32_t(n);
    pending_ = false;
    Anchor(t);
}

void PlaybackCore::Jump(int seconds) {
    if (!CanPlay()) return;
    const bool wasPlaying = playing_;
    Pause();
    // Shown at 5000 ms, Jump(10) aims at 15000 and Jump(-10) at -5000. Going back, no time falls
    // below -5000, so the jump stops at frame 0.
    const int64_t target = int64_t(seconds) * 1000 + int64_t(frameTime_);
    int64_t b = shown_;
    uint32_t t = frameTime_;
    // At least one step; forward until the time reaches the target, back
    // until it falls below it, never past the ends.
    for (;;) {
        b = seconds >= 0 ? std::min<int64_t>(b + 1, frameCount_ - 1) : std::max<int64_t>(b - 1, 0);
        // A time that cannot be read ends the search at that frame.
        if (!ReadTime(b, &t)) break;
        if (seconds >= 0 ? (int64_t(t) >= target || b == frameCount_ - 1) : (int64_t(t) < target || b == 0)) break;
    }
    if (ShowFrame(b, &t)) {
        frameTime_ = t;
        RenderFrame();
        shown_ = int32_t(b);
    }
    // If ShowFrame failed, shown_ is unchanged and reading goes on from the old frame.
    next_ = shown_;
    pending_ = false;
    Anchor(frameTime_);
    // Pause set the speed to 1, so a jump always resumes at speed 1.
    if (wasPlaying) Play();
}

bool PlaybackCore::Tick() {
    if (!playing_ || frameCount_ <= 0) return false;
    if (!pending_ && !ReadPending()) {
        // An unreadable time: go on with the next frame rather than stall.
        next_ = (next_ + 1) % frameCount_;
        return false;
    }
    const uint64_t now = Now();
    // The subtraction is unsigned, then made signed. kPlaybackEarlyMs moves the clock 15 ms ahead.
    const int64_t elapsed = int64_t(now - anchorTick_) + kPlaybackEarlyMs;
    const int64_t clockTime = anchorTime_ + elapsed * speed_;
    // In reverse, a frame is due once the clock has fallen to its time or below.
    const bool due = speed_ > 0 ? int64_t(pendingTime_) <= clockTime : int64_t(pendingTime_) >= clockTime;
    if (!due) return false;

    const int64_t f = next_;
    uint32_t t = pendingTime_;
    const bool shown = ShowFrame(f, &t);
    pending_ = false;
    if (shown) {
        frameTime_ = t;
        shown_ = int32_t(f);
        RenderFrame();
        SampleLiveShapes();
    }
    // The next frame: speed frames on; the last (or first) frame is shown
    // before the clock loops to the start (or wraps to the end in reverse).
    int64_t n = f + speed_;
    bool wrapped = false;
    if (n >= frameCount_) {
        if (f < frameCount_ - 1) {
            n = frameCount_ - 1;
        } else {
            n = 0;
            wrapped = true;
        }
    } else if (n < 0) {
        if (f > 0) {
            n = 0;
        } else {
            n = frameCount_ - 1;
            wrapped = true;
        }
    }
    next_ = int32_t(n);
    // After a wrap the clock would still stand at the far end's time and every frame would be due
    // at once. Anchoring at the new pending time starts the pacing again.
    if (wrapped && ReadPending()) Anchor(pendingTime_);
    return shown;
}

bool PlaybackCore::SaveRawImage(const std::string& path, std::string* error) const {
    if (IsRejected()) {
        if (error) *error = "no frame is shown";
        return false;
    }
    return WriteRawImage(path, raw_, Table(), error);
}

// ---------------------------------------------------------------------------

PlaybackScan::PlaybackScan(const PlaybackCore& core, std::vector<CTemperatureBase*> shapes)
    : core_(core), shapes_(std::move(shapes)) {
    // total_ and the buffer are taken when the scan is made. Frames read later go into this buffer
    // only.
    total_ = core_.FrameCount();
    raw_.CreateInMemory(core_.Width(), core_.Height(), 16);
}

PlaybackScan::~PlaybackScan() {
    // The worker uses this object, so it is stopped and joined before the members go.
    Cancel();
    Wait();
}

void PlaybackScan::Start() {
    // A thread stays joinable until Wait, so a second Start does nothing, even after the scan has
    // finished.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { ScanWorker(); });
}

void PlaybackScan::Wait() {
    if (thread_.joinable()) thread_.join();
}

void PlaybackScan::ScanWorker() {
    const RecordingReader& reader = core_.reader_;
    const bool version2 = reader.Kind() == RecordingKind::Version2;
    // The table the window used when the scan began. Frames whose record names no valid table use
    // it.
    const ThermoTable* inUse = &core_.Table();
    const ThermoTable* first = reader.Table(1);
    progress_.store(0);
    // With no shapes, no buffer or a stride mismatch, nothing is read and done_ is set at once
    // with progress 0.
    if (!shapes_.empty() && !raw_.IsEmpty() && uint64_t(raw_.Stride()) == RecordingFrameStride(reader.Width())) {
        const int total = total_.load();
        for (int i = 0; i < total && !cancel_.load(); ++i) {
            uint32_t t = 0;
            // A time that cannot be read counts as a failed frame and is skipped.
            if (!reader.ReadFrameTime(uint64_t(i), t)) {
                framesFailed_.fetch_add(1);
                progress_.store(i + 1);
                continue;
            }
            bool due = false;
            // The frame is read once if any shape is due, and is then given to every shape.
            for (CTemperatureBase* s : shapes_) due = due || s->IsSampleDue(t);
            if (due) {
                RecordingFrameRecord rec;
                if (reader.ReadFrame(uint64_t(i), rec, raw_.Pixels())) {
                    framesRead_.fetch_add(1);
                    const ThermoTable* table = inUse;
                    if (version2) {
                        const ThermoTable* named = rec.tableNumber >= 1 && rec.tableNumber <= reader.TableCount()
                                                       ? reader.Table(rec.tableNumber)
                                                       : nullptr;
                        if (named) table = named;
                    } else if (first) {
                        table = first;
                    }
                    for (CTemperatureBase* s : shapes_) s->TakeSample(raw_, rec.timeMs, *table);
                } else {
                    framesFailed_.fetch_add(1);
                }
            }
            // Progress counts frames passed, so it reaches the total unless cancelled.
            progress_.store(i + 1);
        }
    }
    // Set whether the scan ended, was cancelled or had nothing to do.
    done_.store(true);
}

// ---------------------------------------------------------------------------

PlaybackAviSource::PlaybackAviSource(const PlaybackCore& core) : core_(core), noCounter_(NoCounter()) {
    // A copy: later changes to the window's range or table do not change the export.
    colorState_ = core.colorState_;
    currentTable_ = core.currentTable_;
    raw_.CreateInMemory(core.Width(), core.Height(), 16);
    renderer_.Allocate(core.Width(), core.Height());
    link_.Range = &colorState_;
    link_.Counter = nullptr;
}

// Room for the colour scale strip beside the picture.
int32_t PlaybackAviSource::Width() const { return core_.Width() + kColorScaleStripWidth; }
int32_t PlaybackAviSource::Height() const { return core_.Height(); }

uint32_t PlaybackAviSource::FramesPerSecond() const {
    const int64_t n = core_.FrameCount();
    uint32_t first = 0, last = 0;
    // Fewer than two frames, or an unreadable first or last time, gives 1 frame per second.
    if (n < 2 || !core_.ReadTime(0, &first) || !core_.ReadTime(n - 1, &last)) return 1;
    return uint32_t(AviFramesPerSecond(first, last, n));
}

int PlaybackAviSource::ReadAviFrame(ImageBuffer& target) {
    const RecordingReader& reader = core_.reader_;
    if (!reader.IsOpen() || index_ >= core_.FrameCount()) {
        error_ = "no frame is left";
        return 0;
    }
    RecordingFrameRecord rec;
    if (!reader.ReadFrame(uint64_t(index_), rec, raw_.Pixels())) {
        error_ = "frame " + std::to_string(index_) + " cannot be read whole";
        // Only this frame is lost: the next read goes on with the next one,
        // so every later frame keeps its own place in the video.
        ++index_;
        return 0;
    }
    ++index_;
    // The table changes only for a valid Version2 number, and the choice is kept for later frames.
    if (reader.Kind() == RecordingKind::Version2 && rec.tableNumber >= 1 && rec.tableNumber <= reader.TableCount() &&
        reader.Table(rec.tableNumber))
        currentTable_ = int(rec.tableNumber) - 1;
    const ThermoTable* t = reader.Table(uint32_t(currentTable_) + 1);
    // Used when the file has no table in that slot.
    static const ThermoTable kNone;
    const ThermoTable& table = t ? *t : kNone;
    renderer_.RenderFrame(raw_, table, colorState_, noCounter_, 0);
    // The scale beside the frame shows the same table the frame was rendered with.
    link_.Table = const_cast<ThermoTable*>(&table);
    link_.Palette = colorState_.Type;
    const ImageBuffer& shown = IsGreyType(colorState_.Type) ? renderer_.Grey() : renderer_.Colour();
    if (!ComposeWithColorScale(target, shown, link_)) {
        error_ = "the frame picture cannot be made";
        return 0;
    }
    return 1;
}
