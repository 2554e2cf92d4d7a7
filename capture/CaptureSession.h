// The GUI-free core of a live camera window: the camera (USB through its
// CameraDevice, network cameras through their links), the frame buffers, the
// raw-to-temperature table, the capture thread with its per-frame pipeline
// (pacing, frame-rate control, averaging, noise filter, offset correction,
// rendering, hand-off to the recording), the NUC, the internal temperature
// and the bodies of the window's timers. The live window owns one session and
// drives it; tests drive it against the simulated cameras.
//
// Threading and locking:
//  - Every public method runs on the window's (user-interface) thread, except
//    where a comment says otherwise. The capture thread never draws, never
//    touches shapes and never waits for the user-interface thread.
//  - The capture thread processes each frame in buffers of its own, then
//    publishes the raw frame and renders the display buffers, histogram and
//    counter result under FrameLock() (one mutex per window) and calls the
//    repaint callback, which only wakes the window's picture composer. The
//    100 ms timer renders (only while no frame came in its interval: frames
//    that come are rendered on the capture thread) and samples under the same
//    lock; the composer reads the pictures under it.
//  - Settings reach the thread as an immutable snapshot swapped under a small
//    lock (SetCaptureSettings); so does the reference frame of the offset
//    correction. The table is rebuilt in place, which ThermoTable allows.
//  - Every wait of the capture thread is bounded or ended by StopCapture: the
//    pace and the network pauses by the stop event, a USB frame wait by the
//    camera layer's limit (and woken by the stop), network reads by the
//    links' stop, the device calls of a reconnect by the stop event of their
//    call limit. So StopCapture always ends, and soon.
//  - A camera that stops sending frames is "not answering" after
//    kNotAnsweringMs (the title says so); the capture thread then connects to
//    it again and again (USB: the camera's stream started afresh; streaming
//    design: a new port-8888 connection; message design: the command link)
//    until it answers, and the picture moves again by itself.
//  - Commands that the window's timers and the toolbox send to the camera
//    (the NUC, the alarm's digital output, the start commands after a
//    reconnect, the trigger-mode command, also the one off of a stop) run on
//    a device worker thread, never on the window's thread, each under one
//    call limit that Destroy ends at once. While a USB camera's object is
//    being made on a thread of its own, the worker holds the commands asked
//    for meanwhile and runs them once the window's thread has taken the
//    object over: the worker never reads the camera record while it is
//    written.
//  - A USB camera is one window's at a time. The start claims the camera's
//    instance (InstanceClaim) on the window's thread, finding it free and
//    taking it in one step, before anything reaches the camera; the claim
//    holds until the capture stops. A window that had the camera's frames
//    and lost them (the camera vanished or stalled) holds it only while it
//    tries to reach it again, so a window started meanwhile takes it; it
//    then waits, saying that the camera is in use, until that one stops.
//    The capture thread prepares the camera only once no camera object
//    that found the instance free before the claim (another window's, made
//    on its maker thread) is still opening it.
#pragma once

#include "app/CameraSelection.h"
#include "app/Settings.h"
#include "camera/device/CameraDevice.h"
#include "camera/net/NetCameraLinks.h"
#include "camera/sdk/InstanceClaim.h"
#include "camera/thermo/ThermoTable.h"
#include "app/ColorTable.h"
#include "capture/AlarmActions.h"
#include "capture/FramePacing.h"
#include "capture/FramePool.h"
#include "capture/FrameProcessor.h"
#include "capture/LiveRenderer.h"
#include "capture/FrameSinks.h"
#include "imaging/ImageBuffer.h"
#include "platform/Sync.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tick that never happened (64-bit monotonic milliseconds otherwise).
inline constexpr uint64_t kNeverTick = UINT64_MAX;
// Frames are dropped for this long after a NUC starts.
inline constexpr uint64_t kNucDropMs = 1000;
// The window's first timer's interval (ms).
inline constexpr uint64_t kTimer100msInterval = 100;
// Internal-temperature polling of the USB cameras.
inline constexpr uint64_t kInternalTPollMs = 10000;
inline constexpr uint64_t kInternalTPollFastMs = 1000;  // types 10 and 11
// The table is rebuilt when the internal temperature moves more than this.
inline constexpr float kRebuildStepDegrees = 1.0f;
// The automatic NUC on a temperature change reacts to more than this.
inline constexpr float kNucStepDegrees = 1.0f;
// The NUC reminder comes when no NUC ran for this long.
inline constexpr uint64_t kNucReminderMs = 1800000;
// Frame slots of the converter-connected cameras' ring.
inline constexpr int32_t kFrameSlots = 10;
// Pause after the start command of a network camera before the range command.
inline constexpr uint32_t kNetStartPauseMs = 500;
// No frame for this long while the capture runs: the camera is not answering.
inline constexpr uint64_t kNotAnsweringMs = 3000;
// Pause between two attempts to reach a camera that is not answering.
inline constexpr uint32_t kReconnectPauseMs = 1000;
// Register writes of the start.
inline constexpr int32_t kRegisterStart = 7;
inline constexpr int32_t kRegisterRange = 0;
inline constexpr int32_t kRegisterNuc = 6;
inline constexpr int32_t kRegisterInternalT = 256;

// What the capture thread reads of the window's settings, as one snapshot.
struct CaptureSnapshot {
    CaptureSettings Capture;
    CounterSettings Counter;  // the counter part (the alarm band lives in the ColorTableState)
    int SaveOnTrigger = 0;  // the application's save-at-trigger setting
};

// The range register value of a "Camera.Range": 1 for ranges 1 and 3, 0 for
// ranges 0 and 2, 16 for anything else.
int RangeRegisterValue(int range);

// Why the last start of a window's capture failed.
enum class StartFailure {
    None,
    NoDevice,     // no camera object, or the chosen device is not present
    InUse,        // another window streams from the chosen device
    NoMemory,     // the frame buffers could not be made
    Unreachable,  // the model has no way to reach its camera
    FrameSize,    // the camera cannot deliver frames of the window's size
};
// The reason's text in the language module ("" for none).
std::string StartFailureText(StartFailure why);

class CaptureSession {
public:
    // The window's camera and its copies of the settings blocks (the counter
    // block's alarm band goes to the ColorTableState). Network cameras always
    // work at 320 x 240, whatever the selection says.
    CaptureSession(const CameraSelection& camera, const CaptureSettings& capture,
                   const CounterSettings& counter = CounterSettings());
    // Stops the capture and releases the camera and the links.
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // ---- life cycle (window thread)
    // Where creation makes a USB camera's object: at once, or on a thread of
    // its own (making it opens the model's devices, which a camera server
    // that hangs makes wait); the window takes it over (AdoptMadeCamera) as
    // soon as the maker says that it is made, and its 100 ms timer and a
    // start look too.
    enum class CameraMaking { Now, InBackground };
    // Creation: the camera object of the type (the kind is set only when it
    // was made), the camera name, the table ("Camera.Table" and its range,
    // or the data set's table for types 10 and 11) and the table's "Offset"
    // from the application settings file. False for a network type whose
    // network start failed (nothing to do on this platform: always true).
    // Made in the background, the camera object (and the table of types 10
    // and 11) comes later: a start asked for meanwhile waits for it, the
    // title saying that the window is connecting; a camera that did not
    // answer is made again until it does or the start is stopped.
    bool Create(CameraMaking making = CameraMaking::Now);
    // The camera object is being made in the background.
    bool MakingCamera() const { return maker_.joinable(); }
    // Called on the maker's thread when a camera object made in the
    // background is ready (set before Create); must only queue work for the
    // window's thread, which then calls AdoptMadeCamera.
    void SetCameraMadeCallback(std::function<void()> made) { cameraMade_ = std::move(made); }
    // Window thread: takes over the camera object once it is made (nothing
    // before), and starts the capture when a start is waiting for it; the
    // device worker then runs what was asked of it meanwhile.
    void AdoptMadeCamera();
    // Buffers and device preparation; 1 success, 0 failure (any failing
    // camera call fails it).
    int AllocBuffersAndStartDevice();
    // 1 running, 0 failed (the capture is stopped again; LastStartFailure
    // says why). A USB camera must be present and free: the start claims it
    // (another window that has it, or is starting on it, leaves this one
    // stopped with StartFailure::InUse). The camera is reached by the capture
    // thread, first thing (a USB camera has its stream started, a network
    // camera is connected): the caller never waits for the camera, the title
    // says "connecting" until the first attempt is over, and a camera that
    // does not start or connect is "not answering" and tried again like one
    // that stopped answering.
    int StartCapture();
    // The start's first attempt to reach the camera is under way.
    bool Connecting() const { return connecting_.load(); }
    // 1 stopped; 0 when a USB camera's preview did not stop or a network
    // window has nothing to stop.
    int StopCapture();
    // The window goes: writes the table's "Offset", stops the capture,
    // releases the camera and the links and frees the averaging ring.
    void Destroy();
    // Starts a NUC (by hand, at the start of types 10 and 11, automatically)
    // on the calling thread, under one call limit.
    void ExecuteNuc(int unused = 0);
    // The same on the device worker (the window's thread never waits for the
    // camera); a NUC already waiting there is not asked for twice.
    void RequestNuc();
    // The trigger-mode command of the streaming design, on the device worker
    // (nothing without a port-8888 connection). A stop sends the command off
    // this way too, and the next start connects only after it went out.
    void RequestLanMode(int on);
    // Waits (bounded) until the device worker has nothing left to do; true
    // when it is idle.
    bool WaitDeviceWorkerIdle(uint32_t timeoutMs);
    // The camera's internal temperature in degrees Celsius; 0 when the read
    // fails or the type has none. `ok` (when given) tells a failed read.
    float GetInternalT(bool* ok = nullptr);
    // Loads the data set (kinds 22 and 23 only) and copies its temperature
    // table into `temperatures` when count matches. 1 success, 0 failure.
    int LoadDataSetTable(const std::string& path, double* temperatures, size_t count);

    // ---- timers (window thread), each taking the current tick
    // Timer 1 (100 ms): automatic NUC, the recording's start and end check on
    // the last frame, then rendering (both under the frame lock) unless the
    // capture thread rendered a frame within the interval, or no new frame
    // came and the range, the colours and the band are as they were (the
    // picture is the same). The automatic NUC waits while the camera object
    // is made and the capture starts, and until the start's first frame
    // came (its second without frames would hold the first picture back).
    void OnTimer100ms(uint64_t now);
    // Timer 3 (1000 ms): true when the internal-temperature warning is to be
    // shown now; the caller shows it and then calls InsideWarningClosed.
    bool OnTimer1s(uint64_t now);
    void InsideWarningClosed(uint64_t now);
    // Timer 5 (180000 ms): true when the NUC reminder is to be shown now; the
    // caller shows it and calls NucReminderClosed.
    bool OnTimer180s(uint64_t now);
    void NucReminderClosed();
    // Whether the window runs timer 5 (not for types 10 and 11).
    bool HasNucReminderTimer() const;

    // ---- what the window shows
    // The title line in the application's language (0 Japanese).
    std::string TitleText(int language) const;
    const std::string& CameraName() const { return name_; }
    const CameraSelection& Camera() const { return camera_; }
    int Width() const { return camera_.Size.eh; }
    int Height() const { return camera_.Size.ev; }
    // Frames received per second over the last measured second; 0 while the
    // capture is stopped (or did not start) and while the camera is not
    // answering.
    double MeasuredRate() const;
    // Why the last start failed (None after a start that did not). The title
    // line says it.
    StartFailure LastStartFailure() const { return startFailure_; }
    // The capture runs but no frame came for kNotAnsweringMs (window thread).
    // The title then says that the camera is in use when another window has
    // taken it meanwhile.
    bool NotAnswering(uint64_t now) const;
    // Times the capture thread connected to the camera again after it had
    // stopped answering (tests).
    int Reconnects() const { return reconnects_.load(); }
    float InternalTemperature() const { return internalT_.load(); }
    // The capture thread has read the internal temperature at least once.
    bool HasInternalReading() const { return internalTRead_.load(); }
    int FramePeriod() const { return period_.load(); }
    int RateState() const { return rateState_.load(); }
    // The alarm counter's current object count.
    int ObjectCount() const { return objectCount_.load(); }
    bool PreviewStarted() const { return previewStarted_; }
    bool CaptureThreadRunning() const;
    // NUC time, kNeverTick before the first; frames are dropped for
    // kNucDropMs after it and the window paints nothing.
    uint64_t NucTime() const { return nucTime_.load(); }
    // The NUC pause: kNucDropMs after the NUC time and, while the capture
    // runs, as long as a first-generation camera's offset NUC takes its
    // frames (its shutter is closed: they show the shutter, not the scene).
    // Any thread.
    bool InNucPause(uint64_t now) const;
    // Frames the pipeline processed (published) since the start.
    uint64_t FramesProcessed() const { return framesProcessed_.load(); }

    // ---- settings and inputs (window thread)
    void SetCaptureSettings(const CaptureSettings& capture);
    CaptureSettings GetCaptureSettings() const;
    void SetSaveOnTrigger(int on);
    // A new NUC choice: the periodic NUC counts its time from now on.
    void RestartPeriodicNuc() { nucLastPeriodic_ = 0; }
    // "Fps.WaitTime" or the settings dialog's new period (clamped to
    // 10 .. 10000 tenths of a millisecond).
    void SetFramePeriod(int period);
    // Restarts the frame-rate controller (resize, zoom, new "Camera.Fps").
    void RestartRateControl();
    // The reference frame of the offset correction (an empty buffer removes
    // it) and its reference raw value.
    void SetReferenceFrame(const ImageBuffer& frame, int32_t referenceRaw);
    void SetRecordingSink(RecordingSink* sink) { recordingSink_.store(sink); }
    void SetTriggerPictureSink(TriggerPictureSink* sink) { triggerSink_.store(sink); }
    // Called on the capture thread after a frame is published; must only
    // queue work for the window's thread.
    void SetRepaintCallback(std::function<void()> repaint);

    // ---- alarm counter (window thread)
    void SetCounterSettings(const CounterSettings& counter);
    CounterSettings GetCounterSettings() const;
    // Notification 12: flips the counter. Switched off, the counter's result
    // windows are closed (code 21 with the result) and every toolbox button
    // is enabled (code 26). Answers the new state: 1 means the window opens
    // its result window on Result() with the camera name as title.
    int ToggleCounter();
    // Tool 20 at picture pixel (x, y); outside the picture nothing happens.
    void TargetClick(int32_t x, int32_t y);
    // Notification 24.
    void ResetTargets();
    // The alarm actions (null: the window's own, reaching the shared sound,
    // the camera's output and the mail program).
    void SetAlarmActions(AlarmActions* actions);
    // Reads the alarm sound file (Counter.szWave) whole; a missing file
    // leaves no sound.
    void LoadAlarmSound(const std::string& path);

    // ---- frame data (any thread, under FrameLock())
    std::mutex& FrameLock() const { return frameLock_; }
    // The latest processed raw frame (16 bits, top row first).
    const ImageBuffer& RawFrame() const { return raw_.Image(); }
    // The rendered pictures (bottom-up), band map and counter result.
    const LiveRenderer& Renderer() const { return renderer_; }
    LiveRenderer& Renderer() { return renderer_; }
    // The display-range record (relaxed fields: readable at any time).
    ColorTableState& ColorState() { return colorState_; }
    const ColorTableState& ColorState() const { return colorState_; }

    // ---- parts the window works with directly (window thread)
    CameraDevice& Device() { return device_; }
    NetCameraLinks& Net() { return *net_; }
    ThermoTable& Table() { return table_; }

    // Process-wide: the tick clock the session uses (tests may replace it).
    static uint64_t Now();

    // The capture thread's loop (public for the thread entry).
    void CaptureLoop();

    // Renders the published raw frame into the display buffers; the caller
    // holds FrameLock(). Runs on the capture thread and from the 100 ms
    // timer. Always 1.
    int RenderFrame(uint64_t now);

private:
    bool IsUsbType() const;
    // The camera object made in the background (and the data set's table of
    // types 10 and 11), handed over to the window's thread.
    struct MadeCamera {
        CameraDevice device;
        std::vector<double> table;  // empty: none read
        bool unanswered = false;    // a device did not answer while it was made
    };
    // Starts making the camera object on the maker thread (after a pause
    // when it is made again); the device worker holds its commands until
    // the object is taken over.
    void StartMaking(bool again);
    // The device worker holds its commands (true) or runs them (false).
    void HoldWorker(bool hold);
    // Window thread: the automatic NUC waits for the start (see OnTimer100ms).
    bool AutomaticNucWaits(uint64_t now) const;
    // Window thread, under the frame lock: renders unless the published frame
    // was rendered already and would give the same picture again.
    void RenderIfChanged(uint64_t now);
    // Reads the data set of `path` into a camera of kinds 22 and 23 and
    // copies its temperature table when count matches. 1 success, 0 failure.
    static int LoadDataSetInto(CameraDevice& device, const std::string& path, double* temperatures, size_t count);
    bool IsLanType() const;
    bool IsNetType() const;
    bool HasUsbCamera() const { return device_.HasCamera(); }
    // Sets the NUC time to now; answers it.
    uint64_t MarkNuc();
    // The tick of a new frame; false when it falls in the NUC pause.
    bool TakeFrameTick(uint64_t* now) const;
    bool StartCaptureThread();
    void JoinCaptureThread();
    bool DeviceFrameFits() const;
    std::shared_ptr<const CaptureSnapshot> Snapshot() const;
    void PublishSnapshot(std::shared_ptr<const CaptureSnapshot> s);
    // One USB frame into dst (bounded by the buffer); 0 success.
    int ReadUsbFrame(ImageBuffer& dst);
    // The taken frame filtered and corrected into the raw frame to publish
    // next (a free buffer of the pool); false when nothing was written.
    bool ApplyFilters(const CaptureSnapshot& s);
    // Publishes the frame ApplyFilters wrote (when processed) and renders it.
    void PublishFrame(uint64_t now, bool processed);
    void FeedRecording(int* open, std::string* path, const CapturedFrame& frame);
    void MeasureRate(uint64_t now, int targetFps);
    // A pass without a frame: the shown rate follows the frames received.
    void IdleRate(uint64_t now);
    void FrameReceived(uint64_t now);
    // The frame buffers and the averaging ring.
    bool AllocBuffers();
    // A USB type's camera is present and free, and this window holds it now
    // (None; always None for the other types).
    StartFailure ClaimUsbCamera();
    // Capture thread: claims the camera again for an attempt to reach it;
    // false while another window has it.
    bool HoldCamera();
    // The start fails for `why`: 0.
    int StartFailed(StartFailure why);
    // The device part of the preparation (open, geometry or window, depth,
    // NUC table); 1 success.
    int PrepareUsbDevice();
    // Capture thread: preparation, the start's NUC and registers and the
    // camera's stream, under one call limit that a stop ends.
    bool StartUsbStream();
    // Capture thread: the connection of a network camera at the start of
    // the capture; true when it is connected.
    bool ConnectNetwork();
    // Capture thread: the start's first attempt to reach the camera is over
    // (a camera it did not reach is not answering from now on).
    void StartAttemptEnded(bool reached);
    // Capture thread: the camera stopped answering; starts its stream afresh
    // until it answers or the capture stops. False when the capture stops.
    // `yield`: the window had the camera's frames; between attempts it lets
    // the camera go to a window started meanwhile.
    bool ReconnectUsb(bool yield);
    // Capture thread: a pause before the next attempt; false when stopped.
    bool ReconnectPause();
    // The start commands of a network camera (the mode command off, or as it
    // was when the camera comes back; start; a pause; the range), on the
    // device worker.
    void SendNetStartCommands(bool keepTriggerMode);
    // The device worker.
    void Post(std::function<void()> command);
    void StopWorker();
    // Capture thread: waits until the worker has done every command posted
    // before the start; false when the capture is stopped meanwhile.
    bool WaitForEarlierCommands();
    // Wakes a capture thread in WaitForEarlierCommands (after run_ changed).
    void WakeWorkWaiters();
    void WorkerLoop();
    void TemperatureStep(uint64_t now, const CaptureSnapshot& s, int recordingOpen);
    // The published frame, for the capture thread (which alone writes it),
    // in its pooled buffer, which a sink may keep.
    CapturedFrame WorkFrame(uint64_t now) const;
    std::string TableSection() const;

    // camera and table
    CameraSelection camera_;
    std::string name_;
    CameraDevice device_;
    std::unique_ptr<NetCameraLinks> net_;
    ThermoTable table_;
    float tableSensorT_ = 0.0f;  // what the table's sensorTemperature points to (capture thread)

    // settings snapshot and reference frame
    mutable std::mutex snapLock_;
    std::shared_ptr<const CaptureSnapshot> snapshot_;
    struct Reference {
        ImageBuffer frame;
        int32_t raw = 0;
    };
    std::shared_ptr<const Reference> reference_;  // under snapLock_

    // capture control
    std::atomic<int> run_{0};
    std::thread thread_;
    pyr::Event endEvent_{true, true};
    pyr::Event stopEvent_{true};
    bool previewStarted_ = false;
    StartFailure startFailure_ = StartFailure::None;
    // The USB camera's instance, held from the start until the stop (window
    // thread while no capture thread runs, else the capture thread's).
    InstanceClaim claim_;
    std::atomic<bool> heldOff_{false};  // the capture thread waits for a camera another window has
    bool destroyed_ = false;  // Destroy ran (the destructor does not repeat it)
    std::atomic<int> requestedPeriod_{-1};
    std::atomic<bool> restartRate_{false};
    std::function<void()> repaint_;
    std::atomic<RecordingSink*> recordingSink_{nullptr};
    std::atomic<TriggerPictureSink*> triggerSink_{nullptr};

    // published by the capture thread
    std::atomic<int> period_;
    std::atomic<int> rateState_{RateStateWaitFirst};
    std::atomic<double> rate_{0.0};
    std::atomic<float> internalT_{0.0f};
    std::atomic<uint64_t> nucTime_{kNeverTick};
    mutable std::mutex nucLock_;  // orders a NUC start against the tick of a frame
    std::atomic<uint64_t> framesProcessed_{0};
    std::atomic<uint64_t> lastFrameRendered_{0};  // tick of the capture thread's last render (0: none)
    std::atomic<int> objectCount_{0};
    // The last NUC's tick, for the reminder: written by whichever thread runs
    // the NUC (the device worker, the capture thread at a start), read by the
    // 180 s timer.
    std::atomic<uint64_t> lastNuc_{0};

    // window-thread state of the timers
    uint64_t nucLastPeriodic_ = 0;   // "Camera.Nuc.Last"
    float nucReference_ = 0.0f;      // internal temperature at the last automatic NUC
    bool nucReferenceSet_ = false;
    uint64_t lastInsideCheck_ = 0;
    bool insideWarningOpen_ = false;
    bool reminderOpen_ = false;
    uint64_t startTick_ = 0;         // when the capture last started
    uint64_t framesAtStart_ = 0;     // FramesProcessed() then

    // capture-thread state
    FramePacer pacer_;
    uint64_t rateStart_ = kNeverTick;
    int rateFrames_ = 0;
    uint64_t lastInternalT_ = 0;
    std::atomic<bool> internalTRead_{false};  // a reading was taken (read by the timers)
    float rebuildT_ = 0.0f;          // internal temperature at the last table rebuild
    bool tableRebuilt_ = false;
    int netFailures_ = 0;
    std::atomic<uint64_t> lastFrame_{0};  // tick of the last frame received (or of the start)
    std::atomic<int> reconnects_{0};
    std::atomic<bool> startPending_{false};  // the capture thread is to reach the camera (its stream, its connection)
    std::atomic<bool> connecting_{false};    // the start's first attempt to reach the camera is under way
    bool lost_ = false;                   // capture thread: the camera stopped answering

    // the maker of the camera object (window thread, but for the maker's own work)
    std::thread maker_;
    pyr::Event makerStop_{true};
    std::atomic<bool> made_{false};        // the maker has finished
    std::unique_ptr<MadeCamera> madeCamera_;  // the maker's result (read once made_ is set)
    std::function<void()> cameraMade_;     // tells the window's thread that made_ is set
    bool startWanted_ = false;             // a start waits for the camera object
    bool cameraUnanswered_ = false;        // the last making met a camera server that did not answer

    // device worker
    std::mutex workLock_;
    std::condition_variable workCond_;
    std::deque<std::function<void()>> work_;
    bool workBusy_ = false;
    bool workQuit_ = false;
    bool workHeld_ = false;        // a camera object is being made: commands wait
    uint64_t workPosted_ = 0;      // commands posted so far
    uint64_t workDone_ = 0;        // commands done (or dropped) so far
    uint64_t startAfterWork_ = 0;  // the start's connection waits for this many done
    std::thread worker_;
    pyr::Event workStop_{true};
    std::atomic<bool> nucQueued_{false};

    // buffers: the capture thread's own
    FrameProcessor processor_;     // averaging, filter, offset correction; its Work() is the frame
    ImageBuffer scratch_;          // dropped frames (16 bits)
    std::vector<uint16_t> tight_;  // rows back to back, when the buffers' rows are padded

    // The window's own alarm actions.
    class DeviceAlarmActions : public AlarmActions {
    public:
        explicit DeviceAlarmActions(CaptureSession& owner) : owner_(owner) {}
        void StartSound(std::shared_ptr<const std::vector<uint8_t>> wav) override;
        void StopSound() override;
        void SetDigitalOutput(uint8_t pattern) override;
        void StartMailProgram(const std::string& program, const std::string& folder) override;

    private:
        CaptureSession& owner_;
    };
    DeviceAlarmActions ownActions_{*this};
    ColorTableState colorState_;

    // published under frameLock_
    mutable std::mutex frameLock_;
    // The published raw frame (raw_) and the one the capture thread writes
    // the next frame into (next_), both buffers of rawPool_; next_ takes
    // raw_'s place when it is published. A published buffer is never written
    // again while anyone holds it (the recording's writer may, past the next
    // frame); raw_ and next_ are written by the capture thread only (and by
    // AllocBuffers while it is idle).
    FramePool rawPool_;
    SharedFrame raw_;
    SharedFrame next_;
    uint64_t rawGeneration_ = 0;       // changes with every frame published into raw_ (and new buffers)
    uint64_t renderedGeneration_ = 0;  // rawGeneration_ at the last render
    LiveRenderer renderer_;
};
