// The recorder of a live window: when a recording starts and stops (by hand,
// by temperature, by clock time, by elapsed time), how its file is named,
// created, fed frame by frame and closed, for version 1 (every camera type
// but 12 and 13) and version 2 (12 and 13, whose table follows the internal
// temperature). It is the window's RecordingSink: the capture thread hands it
// every processed frame.
//
// Threads:
//  - the user-interface thread calls ToggleRecording, StartManualRecording,
//    StopRecording, SetSettings, Settings, CheckRecordTrigger (from the
//    window's 100 ms timer) and the queries;
//  - the capture thread makes the RecordingSink calls; SetTable and
//    SetCameraType are called while capture is idle;
//  - the recording flag, the path and the settings are guarded by one mutex;
//    the file is made and written by the recorder's writer thread, so
//    neither the capture thread nor (when the recorder goes with its window)
//    the user-interface thread waits on the disk, not even to create a file. A frame
//    that comes in a pooled buffer (the live session's published frame) is
//    handed to the writer without a copy; any other frame is copied once;
//  - reports arrive on the capture thread or the writer thread; the handler
//    must not block or touch a widget. The window's timer takes the toolbox
//    refresh flag and sets the application's recording flag from
//    RecordingFlag().
#pragma once

#include "app/Settings.h"
#include "capture/FrameSinks.h"
#include "capture/RecordWriter.h"
#include "capture/RecordingFormat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The recording path of a window holds 260 UTF-16 units with its terminator.
inline constexpr size_t kRecordingPathUnits = 260;
// Automatic names try at most this many numbers past existing files.
inline constexpr int kRecordingNameAttempts = 10000;
// Bytes of frames that may wait for the disk before frames are dropped.
inline constexpr size_t kRecordingQueueBytes = 64u << 20;
// An automatic recording whose file cannot be created or written, or whose
// name does not fit, waits this long before the next try, doubling after
// each failure up to the longest wait.
inline constexpr uint64_t kAutoRetryFirstMs = 2000;
inline constexpr uint64_t kAutoRetryLongestMs = 60000;
// Dropped frames of a take are told at most this often while it runs.
inline constexpr uint64_t kDroppedReportIntervalMs = 1000;
// The start-up trace's line of a take that dropped frames.
inline constexpr const char* kTraceRecordingDropped = "recording-frames-dropped";
// String ids of the recording dialog: its title and its filter.
inline constexpr uint32_t kRecordingDialogTitleId = 5401;
inline constexpr uint32_t kRecordingDialogFilterId = 5403;

// Why a recording did not start or ended by itself.
struct RecordingReport {
    enum class Kind { NameTooLong, NoFreeName, CreateFailed, WriteFailed, FramesDropped };
    Kind kind;
    std::string path;
    std::string message;
    uint64_t dropped = 0;  // FramesDropped: frames of the take that did not reach the disk
};

// The clocks a recorder reads; tests replace them.
struct RecorderClock {
    std::function<uint64_t()> tickMs;            // monotonic milliseconds
    std::function<pyr::SystemTime()> localTime;  // local calendar time
    static RecorderClock System();
};

// The manual recording's save dialog: gets the proposed path (folder and time
// stamp) and answers the chosen path, or nothing on cancel. The dialog asks
// before the chosen file is replaced.
using RecordingPathChooser = std::function<std::optional<std::string>(const std::string& proposal)>;
// Asks the operator whether an existing file may be replaced: the file the
// take will be written to, when it is not the name chosen in the dialog (the
// extension was replaced). True to replace it.
using RecordingReplaceQuestion = std::function<bool(const std::string& path)>;

class Recorder : public RecordingSink {
public:
    using ReportHandler = std::function<void(const RecordingReport&)>;

    explicit Recorder(ReportHandler onReport = {}, RecorderClock clock = RecorderClock::System(),
                      size_t queueLimitBytes = kRecordingQueueBytes);
    // Closes an open recording; what is queued is written by the writer
    // thread, which finishes on its own when the disk is slow (never waited
    // for longer than kWriterCloseWaitMs).
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The window's recording settings (its copy of RecSettings). Settings()
    // includes the number the automatic naming has advanced.
    void SetSettings(const RecSettings& settings);
    RecSettings Settings() const;
    // "Camera.Type": 12 and 13 record version 2.
    void SetCameraType(int cameraType) { cameraType_ = cameraType; }
    bool IsVersion2() const { return cameraType_ == 12 || cameraType_ == 13; }
    // The window's table (temperatures of the triggers, the calibration of
    // version 1, the first table record of version 2). Not owned.
    void SetTable(const ThermoTable* table) { table_ = table; }

    // Automatic start and stop; 1 when it changed the recording flag, else 0.
    // Only with Rec.Auto set. A name that does not fit the recording path
    // refuses the start with a report, before a number is taken. After such
    // a name, or an automatic take whose file could not be created or
    // written (a full disk), starts wait (kAutoRetryFirstMs, doubling up to
    // kAutoRetryLongestMs) and the failures are told only once, until a take
    // writes a picture or the settings change.
    int CheckRecordTrigger(const CapturedFrame& frame, const ThermoTable& table);

    // Manual start or stop (toolbox). A start asks for the path, proposing the
    // folder and a time stamp; the chosen name gets the extension ".pym".
    // When that names an existing file other than the one chosen, the
    // operator is asked about it; without a yes nothing starts. False when
    // nothing changed (locked, cancelled, not replaced, or a path that does
    // not fit, which is reported).
    bool ToggleRecording(const RecordingPathChooser& choosePath, const RecordingReplaceQuestion& askReplace = {});
    // The file a manual recording chosen as chosenPath goes to (the extension
    // replaced by ".pym").
    static std::string ManualRecordingPath(const std::string& chosenPath);
    // Starts a manual recording under the dialog's choice: its extension is
    // replaced by ".pym". An existing file of that name is replaced only when
    // the operator was asked about that very name: the dialog asked about
    // the chosen name, replaceAsked tells that the name written was asked
    // about. Any other existing file stays, and the take goes to the next
    // free name. False (nothing changed, reported) when the result does not fit.
    bool StartManualRecording(const std::string& chosenPath, bool replaceAsked = false);
    void StopRecording();

    // RecordingSink (capture thread; CheckRecordTrigger also from the timer).
    int RecordingFlag() const override;
    bool RecordingPathIs(const std::string& path) const override;
    std::string RecordingPath() const override;
    void CheckRecordTrigger(const CapturedFrame& frame) override;
    // Starts the take: the start tick is taken now; the file is made (by the
    // writer thread) with the first frame (its size is the frame's); a file
    // that cannot be made ends the take with a report. A file of that name
    // is never replaced unless the user chose it in the dialog: an earlier
    // take under the name (a capture restarted while recording) stays, and
    // the take goes to the next free name "<name>_<n>.pym".
    int OpenRecording(int flag, const std::string& path) override;
    int WriteRecordFrame(const CapturedFrame& frame) override;
    int CloseRecording() override;
    void CreateRecTable(const ThermoTable& table) override;
    // Version 2: ends the side file with the footer and appends it.
    void CreateRecFooter();

    // State.
    bool IsOpen() const { return open_.load(); }
    // The file the take under way goes to (may differ from the requested path;
    // the name begun under until the writer has made the file).
    std::string OpenFilePath() const;
    uint32_t FrameCount() const { return frameCount_.load(); }
    uint32_t TableNumber() const { return tableNumber_.load(); }
    // Frames that did not reach the disk because it did not keep up (more
    // than the queue's bytes waited): since construction, and in the take
    // under way (or the last one). Each take that drops frames is told
    // (FramesDropped, at most every kDroppedReportIntervalMs while it runs and
    // once more with its total when it ends) and its total goes to the
    // start-up trace.
    uint64_t DroppedFrames() const { return writer_.DroppedRecords(); }
    uint64_t DroppedInTake() const { return writer_.DroppedInTake(); }
    // True once after the recording flag changed (the toolbox shows it).
    bool TakeToolboxRefresh() { return toolboxRefresh_.exchange(false); }
    // Waits until every frame handed over is on the disk.
    bool Drain(uint32_t timeoutMs) { return writer_.Drain(timeoutMs); }
    // Test hook: writes past this many bytes per file fail like a full disk.
    void SetWriteLimitForTest(uint64_t bytes) { writer_.SetWriteLimitForTest(bytes); }
    // Test hook: the writer stops taking frames off its queue, as a stalled disk.
    void StallWriterForTest(bool stalled) { writer_.StallForTest(stalled); }
    // Test hooks: what the recorder holds for frames (buffers of its own
    // pool, room of the writer's queue); both stay put once streaming.
    size_t CopyBuffers() const { return copyPool_.Buffers(); }
    size_t QueueCapacity() const { return writer_.QueueCapacity(); }

    // "folder/YYYYMMDDhhmmssmmm" (the time stamp of proposed names).
    static std::string TimeStampPath(const std::string& folder, const pyr::SystemTime& t);
    // Whether a path fits the recording path field.
    static bool FitsRecordingPath(const std::string& path);

private:
    void Report(RecordingReport::Kind kind, const std::string& path, const std::string& message,
                uint64_t dropped = 0);
    // Names the next automatic file; empty (reported) when none fits.
    std::string NextAutomaticPathLocked();
    void SetFlagLocked(bool on);
    // Begins the take with its first frame: its files are made by the
    // writer thread (OnTakeMade tells how). False (reported, flag cleared)
    // when its name does not fit.
    bool CreateFiles(const CapturedFrame& frame);
    // Makes a take's files (writer thread): a file of that name is replaced
    // only with overwrite, else the next free "<name>_<n>.pym" is made.
    static TakeFiles MakeTakeFiles(const std::string& path, bool overwrite, bool version2);
    // A take begun under path did not start: the flag is cleared and the
    // operator told (an automatic take: once, and the next try waits).
    void RefuseTake(const std::string& path, RecordingReport::Kind kind, const std::string& shown,
                    const std::string& message);
    void OnTakeMade(const std::string& begun, const TakeFiles& made);
    void OnWriteFailure(const std::string& path, const std::string& what);
    void OnFirstFrameWritten(const std::string& path);
    // An automatic take failed (or its name did not fit): the next try
    // waits; true when the failure is to be told (the first of a row).
    bool AutoFailedLocked();
    // Tells the frames the take under way dropped (at close: its total).
    void ReportDropped(bool atClose);

    ReportHandler onReport_;
    RecorderClock clock_;
    const ThermoTable* table_ = nullptr;
    int cameraType_ = -1;

    mutable std::mutex mutex_;
    RecSettings settings_;
    int flag_ = 0;
    std::string path_;
    bool overwriteAllowed_ = false;  // the user confirmed this path in the dialog
    std::string filePath_;           // the file of the take under way
    std::atomic<bool> toolboxRefresh_{false};
    // Automatic takes that failed.
    bool autoTake_ = false;            // the requested take was started automatically
    int numberBeforeAuto_ = 0;         // Rec.Number before its name was taken
    uint64_t autoRetryAt_ = 0;         // no automatic start before this tick
    uint64_t autoRetryWait_ = 0;       // the wait after the next failure (0: the first)
    bool autoFailureTold_ = false;     // told once until a take writes a picture or settings change
    // The take whose file was made last (filePath_).
    bool fileIsAuto_ = false;
    bool fileHoldsFrame_ = false;      // its first frame record is on the disk
    int fileNumberBefore_ = 0;         // Rec.Number before and after its name was taken
    int fileNumberAfter_ = 0;

    // Capture thread.
    std::atomic<bool> open_{false};
    bool created_ = false;
    bool version2Open_ = false;
    std::string requestedPath_;
    pyr::SystemTime startTime_;
    int32_t openWidth_ = 0;
    int32_t openHeight_ = 0;
    std::atomic<uint64_t> startTick_{0};  // 0 while no take is open
    std::atomic<uint32_t> frameCount_{0};
    std::atomic<uint32_t> tableNumber_{0};
    uint64_t droppedTold_ = 0;      // dropped frames of the take already told
    uint64_t droppedToldAt_ = 0;    // when they were last told
    FramePool copyPool_;            // frames that come in buffers of their own

    RecordWriter writer_;  // last: its thread ends before the rest goes
};
