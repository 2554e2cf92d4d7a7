/*
 * Turns captured frames into recording takes and keeps the automatic and manual recording state.
 * ToggleRecording, StartManualRecording and CheckRecordTrigger only set flag_ and path_ under
 * mutex_. OpenRecording readies a take, and the first frame with pixels creates it through
 * CreateFiles, which hands file making (MakeTakeFiles) and every write to writer_. The writer
 * thread reports back through OnTakeMade, OnWriteFailure and OnFirstFrameWritten, which find the
 * take by comparing against filePath_ under mutex_. Failed automatic takes set a doubling retry
 * wait (AutoFailedLocked) and are reported once until a frame reaches the disk again.
 */
#include "capture/Recorder.h"

#include "app/LumekApp.h"
#include "platform/PathText.h"
#include "platform/DebugLog.h"
#include "platform/Number.h"
#include "platform/StartupTrace.h"
#include "platform/Sync.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// Milliseconds per unit of Rec.EndTime by Rec.EndTimeMode (seconds, minutes, hours).
uint64_t EndTimeUnitMs(int mode) {
    // Any other mode gives 0, so the limit computed from it in CheckRecordTrigger is 0 and is met
    // at once.
    switch (mode) {
    case 0:
        return 1000;
    case 1:
        return 60000;
    case 2:
        return 3600000;
    default:
        return 0;
    }
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
    // An empty folder yields the bare name, and a folder already ending in '/' gets no second
    // slash.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status counts a link whose target is gone as existing; when the status cannot be
    // read, ec takes the error and the path counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// "dir/name.pym" -> "dir/name_n.pym".
std::string NumberedVariant(const std::string& path, int n) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Only a dot after the last slash marks an extension, so "a.b/name" becomes "a.b/name_3" for n
    // = 3.
    const size_t cut = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? dot : path.size();
    return path.substr(0, cut) + "_" + std::to_string(n) + path.substr(cut);
}

void DebugLine(const pyr::SystemTime& t, const std::string& what) {
    pyr::DebugOutput(pyr::FormatC("----- %02d:%02d:%02d.%03d %s\r\n", t.hour, t.minute, t.second, t.milliseconds,
                                  what.c_str()));
}

} // namespace

RecorderClock RecorderClock::System() {
    return RecorderClock{[] { return pyr::TickCount64(); }, [] { return pyr::LocalTimeNow(); }};
}

Recorder::Recorder(ReportHandler onReport, RecorderClock clock, size_t queueLimitBytes)
    : onReport_(std::move(onReport)),
      clock_(std::move(clock)),
      writer_(
          queueLimitBytes, [this](const std::string& path, const std::string& what) { OnWriteFailure(path, what); },
          [this](const std::string& path) { OnFirstFrameWritten(path); },
          [this](const std::string& begun, const TakeFiles& made) { OnTakeMade(begun, made); }) {}

Recorder::~Recorder() { CloseRecording(); }

void Recorder::SetSettings(const RecSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    // New settings (a folder made or chosen) are tried at once, and told again.
    autoRetryAt_ = 0;
    autoRetryWait_ = 0;
    autoFailureTold_ = false;
}

RecSettings Recorder::Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

int Recorder::RecordingFlag() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flag_;
}

bool Recorder::RecordingPathIs(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_ == path;
}

std::string Recorder::RecordingPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

std::string Recorder::OpenFilePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filePath_;
}

std::string Recorder::TimeStampPath(const std::string& folder, const pyr::SystemTime& t) {
    return JoinFolder(folder, pyr::FileTimeStamp(t));
}

bool Recorder::FitsRecordingPath(const std::string& path) {
    // The limit is counted in UTF-16 code units of the path, not in UTF-8 bytes, and the count
    // must stay strictly below kRecordingPathUnits.
    return !path.empty() && pyr::Utf8ToUtf16(path).size() < kRecordingPathUnits;
}

void Recorder::Report(RecordingReport::Kind kind, const std::string& path, const std::string& message,
                      uint64_t dropped) {
    pyr::DebugOutput("Recording: " + message + ": " + path + "\r\n");
    if (onReport_) onReport_(RecordingReport{kind, path, message, dropped});
}

void Recorder::SetFlagLocked(bool on) {
    flag_ = on ? 1 : 0;
    // Every change of the flag marks the toolbox for a refresh, whatever the caller.
    toolboxRefresh_ = true;
}

bool Recorder::AutoFailedLocked() {
    // Each failure in a row doubles the wait (first, 2×first, 4×first, …) until
    // kAutoRetryLongestMs caps it; a frame written whole resets it to 0.
    autoRetryWait_ = autoRetryWait_ == 0 ? kAutoRetryFirstMs : std::min(autoRetryWait_ * 2, kAutoRetryLongestMs);
    // Clamped to at least 1 so that 0 keeps its meaning of no retry pending.
    autoRetryAt_ = std::max<uint64_t>(clock_.tickMs() + autoRetryWait_, 1);
    // Only the first failure in a row is reported; later ones return false until autoFailureTold_
    // is cleared.
    const bool tell = !autoFailureTold_;
    autoFailureTold_ = true;
    return tell;
}

std::string Recorder::NextAutomaticPathLocked() {
    RecSettings& s = settings_;
    const std::string ext(kRecordingExtension);
    std::string path;
    // Every name is checked before it is taken: a name that does not fit
    // takes no number, and the next try waits like a take that failed.
    auto refuse = [&](const std::string& shown) {
        if (AutoFailedLocked())
            Report(RecordingReport::Kind::NameTooLong, shown, "the recording name does not fit; no recording starts");
        return std::string();
    };
    // Time-stamp naming: "stamp.pym" is tried first, then "stamp_1.pym", "stamp_2.pym" and so on
    // while the name exists, for at most kRecordingNameAttempts numbers. If every number is taken,
    // the last name is returned and MakeTakeFiles resolves the clash.
    if (s.Naming == 0) {
        const std::string stamped = TimeStampPath(s.szDir, clock_.localTime()) + ext;
        path = stamped;
        for (int n = 1; n <= kRecordingNameAttempts && FitsRecordingPath(path) && PathExists(path); ++n)
            path = NumberedVariant(stamped, n);
        if (!FitsRecordingPath(path)) return refuse(path);
    } else if (s.Naming == 1) {
        // Numbers continue past files that exist already.
        int number = s.Number;
        // Counter naming: with Base "take" and Number 7, if take7.pym exists and take8.pym does
        // not, the path is take8.pym and Number becomes 9.
        path = JoinFolder(s.szDir, s.Base + std::to_string(number)) + ext;
        for (int n = 0; n < kRecordingNameAttempts && FitsRecordingPath(path) && PathExists(path); ++n) {
            ++number;
            path = JoinFolder(s.szDir, s.Base + std::to_string(number)) + ext;
        }
        if (!FitsRecordingPath(path)) return refuse(path);
        s.Number = number + 1;
    } else {
        // Any other naming reuses the path of the previous take.
        path = path_;
        if (!FitsRecordingPath(path)) return refuse(path);
    }
    return path;
}

void Recorder::CheckRecordTrigger(const CapturedFrame& frame) {
    if (table_) CheckRecordTrigger(frame, *table_);
}

int Recorder::CheckRecordTrigger(const CapturedFrame& frame, const ThermoTable& table) {
    RecSettings s;
    bool recording = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!settings_.Auto) return 0;
        s = settings_;
        recording = flag_ != 0;
    }
    bool start = false;
    bool end = false;
    float tmax = kNoTemperature;
    float tmin = kNoTemperature;
    // The frame is scanned only when the start or the end depends on temperature: Start 1 is a
    // clock time and End 1 is a duration.
    if (!(s.Start == 1 && s.End == 1) && HasPixels(frame)) {
        uint16_t hi = 0;
        uint16_t lo = 0xFFFF;
        for (int32_t r = 0; r < frame.height; ++r) {
            const uint16_t* row = frame.Row(r);
            for (int32_t x = 0; x < frame.width; ++x) {
                hi = std::max(hi, row[x]);
                lo = std::min(lo, row[x]);
            }
        }
        // The raw extremes are converted to temperatures through the table; without pixels both
        // stay kNoTemperature and no temperature condition can hold.
        tmax = table.RawToTemperature(hi, 1.0f);
        tmin = table.RawToTemperature(lo, 1.0f);
    }
    auto byTemperature = [&](int mode, int limit) {
        // Truncating toward zero means a maximum of 49.9 does not reach a limit of 50.
        if (mode == 0) return tmax != kNoTemperature && static_cast<int>(tmax) >= limit;
        if (mode == 1) return tmin != kNoTemperature && static_cast<int>(tmin) <= limit;
        return false;
    };
    if (!recording && s.Start == 0) start = byTemperature(s.StartTMode, s.StartT);
    if (recording && s.End == 0) end = byTemperature(s.EndTMode, s.EndT);
    if (!recording && s.Start == 1) {
        // A clock time that has passed today starts at once.
        const pyr::SystemTime now = clock_.localTime();
        const int at = s.RecStartClock.hour * 3600 + s.RecStartClock.minute * 60 + s.RecStartClock.second;
        const int current = now.hour * 3600 + now.minute * 60 + now.second;
        // A start time up to five seconds ahead also counts as reached. A time already past today
        // gives a negative difference, so recording starts.
        start = at - current <= 5;
    }
    if (recording && s.End == 1) {
        const uint64_t opened = startTick_;
        const uint64_t limit = static_cast<uint64_t>(std::max(s.EndTime, 0)) * EndTimeUnitMs(s.EndTimeMode);
        // startTick_ is 0 while no take is open, so a duration never ends a take that has not
        // begun.
        end = opened != 0 && limit <= clock_.tickMs() - opened;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // Settings and flag were read under an earlier lock and the scan ran without it, so both are
    // checked again before anything is changed.
    if (!settings_.Auto || (flag_ != 0) != recording) return 0;  // changed meanwhile
    if (!recording && start) {
        // After a take whose file could not be created: wait before the next try.
        if (autoRetryAt_ != 0 && clock_.tickMs() < autoRetryAt_) return 0;
        // The number before naming is kept so that a take that never gets a file can give it back
        // (RefuseTake, OnWriteFailure).
        const int number = settings_.Number;
        const std::string path = NextAutomaticPathLocked();
        if (path.empty()) return 0;
        path_ = path;
        // An automatic take never replaces a file; an existing name is numbered instead.
        overwriteAllowed_ = false;
        autoTake_ = true;
        numberBeforeAuto_ = number;
        SetFlagLocked(true);
        return 1;
    }
    if (recording && end) {
        SetFlagLocked(false);
        return 1;
    }
    return 0;
}

bool Recorder::ToggleRecording(const RecordingPathChooser& choosePath, const RecordingReplaceQuestion& askReplace) {
    RecSettings s;
    bool recording = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s = settings_;
        recording = flag_ != 0;
    }
    // With the matching lock set in automatic mode, the operator can neither start nor stop by
    // hand.
    if (s.Auto && (recording ? s.EndLock : s.StartLock)) return false;
    if (recording) {
        StopRecording();
        if (CLumekApp* app = TheApp()) app->Recording = 0;
        return true;
    }
    if (!choosePath) return false;
    const std::optional<std::string> chosen = choosePath(TimeStampPath(s.szDir, clock_.localTime()));
    if (!chosen || chosen->empty()) return false;
    // The dialog asked about the name typed; the take goes to that name with
    // ".pym", and an existing file of that other name is asked about too.
    const std::string written = ManualRecordingPath(*chosen);
    // If the dialog's name already ended in ".pym", the dialog has asked about it already.
    // Otherwise the file with ".pym" added is a different file, and it is asked about only when it
    // exists.
    const bool other = written != *chosen && PathExists(written);
    if (other && (!askReplace || !askReplace(written))) return false;
    if (!StartManualRecording(*chosen, other)) return false;
    if (CLumekApp* app = TheApp()) app->Recording = 1;
    return true;
}

std::string Recorder::ManualRecordingPath(const std::string& chosenPath) {
    PathBlock block;
    SplitPathBlock(block, "%s", chosenPath.c_str());
    // A choice without a name gives an empty path, which FitsRecordingPath then refuses.
    if (block.name.empty()) return {};
    return block.driveFolderName + std::string(kRecordingExtension);
}

bool Recorder::StartManualRecording(const std::string& chosenPath, bool replaceAsked) {
    const std::string path = ManualRecordingPath(chosenPath);
    if (!FitsRecordingPath(path)) {
        Report(RecordingReport::Kind::NameTooLong, path, "the recording path does not fit; no recording starts");
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    // Only a file the operator was asked about is replaced.
    overwriteAllowed_ = replaceAsked || path == chosenPath;
    autoTake_ = false;
    SetFlagLocked(true);
    return true;
}

void Recorder::StopRecording() {
    std::lock_guard<std::mutex> lock(mutex_);
    SetFlagLocked(false);
}

int Recorder::OpenRecording(int flag, const std::string& path) {
    // Only flag value 1 opens a take; any other value does nothing and returns 0.
    if (flag != 1) return 0;
    // A take still open is ended first, so its end is queued to the writer before the new take
    // begins.
    if (open_) CloseRecording();
    requestedPath_ = path;
    created_ = false;
    version2Open_ = IsVersion2();
    startTime_ = clock_.localTime();
    // At least 1, so that 0 keeps meaning no take for the duration check and the frame times.
    startTick_ = std::max<uint64_t>(clock_.tickMs(), 1);
    frameCount_ = 0;
    tableNumber_ = 0;
    open_ = true;
    return 1;
}

// Called for the first frame with pixels so that the header carries that frame's width and height;
// later frames must keep that size.
bool Recorder::CreateFiles(const CapturedFrame& frame) {
    const std::string& path = requestedPath_;
    if (!FitsRecordingPath(path)) {
        RefuseTake(path, RecordingReport::Kind::NameTooLong, path, "the recording name does not fit; no recording starts");
        return false;
    }
    bool overwrite = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        overwrite = overwriteAllowed_ && path_ == path;
        // Consumed here even when the paths differ, so a later take to the same name never
        // inherits the permission.
        overwriteAllowed_ = false;  // a path the user confirmed is replaced once, never again
    }
    const bool version2 = version2Open_;
    std::string start(kRecordingHeaderSize, '\0');
    EncodeRecordingHeader(MakeRecordingHeader(kRecordingMagic, version2 ? kRecordingVersion2 : kRecordingVersion1,
                                              startTime_, uint32_t(frame.width), uint32_t(frame.height)),
                          reinterpret_cast<uint8_t*>(start.data()));
    // Version 1 carries its calibration block right after the header, taking a zero table when
    // none is set; version 2 puts tables in the side file.
    if (!version2) start += table_ ? EncodeCalibrationBlock(*table_) : EncodeCalibrationBlock(0.0f, {});
    {
        // Set before the writer starts, so what the writer tells finds the take.
        std::lock_guard<std::mutex> lock(mutex_);
        filePath_ = path;
        fileIsAuto_ = autoTake_ && path_ == path;
        fileNumberBefore_ = numberBeforeAuto_;
        fileNumberAfter_ = settings_.Number;
        fileHoldsFrame_ = false;
    }
    droppedTold_ = 0;
    droppedToldAt_ = 0;
    // The files are made by the writer thread: a disk that does not answer
    // (a frozen file system) holds up that thread, never the capture thread.
    writer_.Begin(path, [path, overwrite, version2] { return MakeTakeFiles(path, overwrite, version2); },
                  std::move(start));
    openWidth_ = frame.width;
    openHeight_ = frame.height;
    copyPool_.SetSize(frame.width, frame.height);
    created_ = true;
    // created_ is already true, so CreateRecTable posts table 1 before the first frame record, and
    // that frame carries number 1.
    if (version2 && table_) CreateRecTable(*table_);
    return true;
}

TakeFiles Recorder::MakeTakeFiles(const std::string& path, bool overwrite, bool version2) {
    TakeFiles made;
    auto refuse = [&](RecordingReport::Kind kind, const std::string& shown, const char* what) {
        made.file.reset();
        made.side.reset();
        made.path = shown;
        made.refusal = static_cast<int>(kind);
        made.what = what;
        // Moving made out lets each refusal return at once with the fields set above.
        return std::move(made);
    };
    auto file = std::make_unique<ByteSource>();
    std::string actual = path;
    if (overwrite) {
        if (file->OpenWrite(actual) < 0)
            return refuse(RecordingReport::Kind::CreateFailed, actual, "the recording file cannot be created");
    } else {
        int n = 0;
        // A failure on an existing name moves to "name_1", "name_2" and so on, up to
        // kRecordingNameAttempts numbers; a failure on a name that does not exist is reported as a
        // failed creation.
        while (file->OpenCreateNew(actual) < 0) {
            if (!PathExists(actual))
                return refuse(RecordingReport::Kind::CreateFailed, actual, "the recording file cannot be created");
            if (++n > kRecordingNameAttempts)
                return refuse(RecordingReport::Kind::NoFreeName, path, "no free recording name; no recording starts");
            actual = NumberedVariant(path, n);
            if (!FitsRecordingPath(actual)) {
                return refuse(RecordingReport::Kind::NameTooLong, actual,
                              "the recording name does not fit; no recording starts");
            }
        }
    }
    if (version2) {
        made.side = std::make_unique<ByteSource>();
        if (made.side->OpenWrite(actual + std::string(kRecordingSideSuffix)) < 0) {
            file->Close();
            // Without its side file a version 2 take is not started, so the recording just made is
            // closed and deleted.
            std::remove(actual.c_str());
            return refuse(RecordingReport::Kind::CreateFailed, actual + std::string(kRecordingSideSuffix),
                          "the side file of the recording cannot be created");
        }
    }
    made.path = actual;
    made.file = std::move(file);
    return made;
}

void Recorder::RefuseTake(const std::string& path, RecordingReport::Kind kind, const std::string& shown,
                          const std::string& message) {
    bool tell = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is cleared only if the refused path is still the take being recorded, and not
        // after a newer take has started.
        if (flag_ && path_ == path) SetFlagLocked(false);
        if (autoTake_ && path_ == path) {
            // The start condition likely still holds: the next automatic
            // try waits, the unused name number is given back, and the
            // operator is told once, not once per frame.
            tell = AutoFailedLocked();
            // Gives back the number this automatic take used, so the next try reuses it.
            if (settings_.Naming == 1) settings_.Number = numberBeforeAuto_;
        }
    }
    if (tell) Report(kind, shown, message);
}

void Recorder::OnTakeMade(const std::string& begun, const TakeFiles& made) {
    if (made.file) {
        // The take goes on under the name its file got.
        std::lock_guard<std::mutex> lock(mutex_);
        // Later reports from the writer under the name the file actually got (after numbering)
        // still match this take.
        if (filePath_ == begun) filePath_ = made.path;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Not a frame of a take without a file is recorded.
        if (filePath_ == begun) frameCount_ = 0;
    }
    RefuseTake(begun, static_cast<RecordingReport::Kind>(made.refusal), made.path, made.what);
}

// Always returns 0, whether the frame was queued, dropped or ignored.
int Recorder::WriteRecordFrame(const CapturedFrame& frame) {
    if (!open_ || !HasPixels(frame)) return 0;
    if (!created_ && !CreateFiles(frame)) {
        // A take whose files cannot be created is closed here, and CloseRecording finds nothing
        // left to end.
        open_ = false;
        startTick_ = 0;
        return 0;
    }
    // The frame geometry is fixed for a take.
    if (frame.width != openWidth_ || frame.height != openHeight_) return 0;
    // Milliseconds since OpenRecording, cut to 32 bits as the record's time field.
    const uint32_t time = static_cast<uint32_t>(clock_.tickMs() - startTick_);
    const uint64_t pixels = RecordingFrameBytes(uint64_t(frame.width), uint64_t(frame.height));
    const bool version2 = version2Open_;
    // A frame in a pooled buffer whose rows are the file's rows goes to the
    // writer as it lies: the writer holds the buffer until it is written.
    SharedFrame held;
    const uint64_t stride = RecordingFrameStride(uint64_t(frame.width));
    if (frame.shared && frame.shared->Image().Pixels() == reinterpret_cast<const uint8_t*>(frame.pixels) &&
        frame.shared->Image().Width() == frame.width && frame.shared->Image().Height() == frame.height &&
        uint64_t(frame.stride) == stride && stride == uint64_t(frame.width) * 2) {
        held = *frame.shared;
    } else if (writer_.HasRoom(static_cast<size_t>(pixels + (version2 ? 8 : 4)))) {
        // Any other frame is copied into a buffer of the recorder's own pool.
        held = copyPool_.Acquire();
        if (held) CopyFramePixels(frame, held.Writable().Pixels());
    }
    // An empty held (no room, or no pool buffer) makes PostRecord refuse the frame and count it as
    // dropped.
    const bool queued = writer_.PostRecord(time, std::move(held), static_cast<size_t>(pixels), version2, tableNumber_);
    if (queued)
        ++frameCount_;
    else
        ReportDropped(false);
    return 0;
}

void Recorder::ReportDropped(bool atClose) {
    const uint64_t dropped = writer_.DroppedInTake();
    if (dropped == 0) return;
    const uint64_t now = clock_.tickMs();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path = filePath_;
    }
    if (atClose) {
        // At close the take's total is always reported, however recently a running count was
        // shown.
        pyr::TraceStartupCount(kTraceRecordingDropped, dropped);
        Report(RecordingReport::Kind::FramesDropped, path,
               pyr::FormatC("the recording lost %llu frames: the disk did not keep up", (unsigned long long)dropped),
               dropped);
        return;
    }
    // A running count is reported only when it has changed, and at most once per
    // kDroppedReportIntervalMs after the first report.
    if (dropped == droppedTold_ || (droppedTold_ != 0 && now - droppedToldAt_ < kDroppedReportIntervalMs)) return;
    droppedTold_ = dropped;
    droppedToldAt_ = now;
    Report(RecordingReport::Kind::FramesDropped, path,
           pyr::FormatC("%llu frames lost: the disk does not keep up with the recording", (unsigned long long)dropped),
           dropped);
}

int Recorder::CloseRecording() {
    if (!open_) return 0;
    // A take that never created its files has nothing queued to end.
    if (created_) {
        CreateRecFooter();
        ReportDropped(true);
    }
    open_ = false;
    created_ = false;
    startTick_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared last so that later reports from the writer about this take no longer match
    // filePath_.
    filePath_.clear();
    return 1;
}

void Recorder::CreateRecTable(const ThermoTable& table) {
    // Before the file exists its first record will hold the table then in force.
    if (!open_ || !created_ || !version2Open_) return;
    DebugLine(clock_.localTime(), "CreateRecTable enter");
    // Numbers start at 1 for each take (OpenRecording resets them to 0), and frames posted
    // afterwards carry the new number.
    const uint32_t number = ++tableNumber_;
    writer_.PostSide(EncodeTableRecord(number, table));
    DebugLine(clock_.localTime(), "CreateRecTable exit");
}

void Recorder::CreateRecFooter() {
    if (!version2Open_) {
        // Version 1 has no footer or side file; End still finishes or removes the take.
        writer_.End(false, 0);
        return;
    }
    DebugLine(clock_.localTime(), "CreateRecFooter enter");
    writer_.End(true, tableNumber_);
    DebugLine(clock_.localTime(), pyr::FormatC("CreateRecFooter exit Count=%d", static_cast<int>(frameCount_.load())));
}

void Recorder::OnWriteFailure(const std::string& path, const std::string& what) {
    bool tell = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filePath_ == path) {
            if (flag_) SetFlagLocked(false);
            if (fileIsAuto_) {
                // A full disk: the next automatic take waits as after a file
                // that could not be made, and the failures are told once. A
                // take without a picture is removed, and its number given back.
                tell = AutoFailedLocked();
                // The number is given back only if no frame reached the disk, counter naming is in
                // use, and no later take has moved Number since this one began.
                if (!fileHoldsFrame_ && settings_.Naming == 1 && settings_.Number == fileNumberAfter_)
                    settings_.Number = fileNumberBefore_;
            }
        }
    }
    if (tell) Report(RecordingReport::Kind::WriteFailed, path, what);
}

void Recorder::OnFirstFrameWritten(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (filePath_ != path) return;
    fileHoldsFrame_ = true;
    // A manual take's first frame leaves the automatic retry wait as it was.
    if (!fileIsAuto_) return;
    // The disk takes pictures again: a later failure is told, and tried again soon.
    autoRetryAt_ = 0;
    autoRetryWait_ = 0;
    autoFailureTold_ = false;
}
