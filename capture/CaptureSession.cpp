#include "capture/CaptureSession.h"

#include "app/LumekApp.h"
#include "camera/device/CameraKind.h"
#include "camera/net/NetProtocol.h"
#include "camera/sdk/MicrobolometerCameras.h"
#include "camera/sdk/QmxSdkLib.h"
#include "camera/thermo/DataSet.h"
#include "imaging/Filters.h"
#include "imaging/ImageOps.h"
#include "platform/DeviceIo.h"
#include "platform/FileAccess.h"
#include "platform/Number.h"
#include "platform/Profile.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>

namespace {

// String ids of the range labels and the title.
constexpr uint32_t kRangeLabelIds[4] = {5415, 5416, 5417, 5418};
constexpr uint32_t kRangeLabelK17Low = 5419;   // "Camera.Type" 12, range 0
constexpr uint32_t kRangeLabelK17LowF = 5420;  // "Camera.Type" 12, range 2
constexpr int kTypeTolvexK17 = 12;
constexpr uint32_t kNotAnsweringTextId = 5423;  // "The camera is not answering"
constexpr uint32_t kConnectingTextId = 5444;    // "Connecting…"
// The reasons a start failed.
constexpr uint32_t kStartNoDeviceId = 5440, kStartInUseId = 5441, kStartNoMemoryId = 5442,
                   kStartUnreachableId = 5443;
constexpr uint32_t kStartFrameSizeId = 5467;
constexpr int kNucFlagPeriodic = 1;
constexpr int kNucFlagOnTemperature = 2;
// Degrees of the second-generation cameras' sensor words.
constexpr double kK17Volts = 3.6, kK17Slope = -206.685, kK17Intercept = 473.874;
constexpr double kK23Volts = 3.0, kK23Slope = -207.9, kK23Intercept = 478.17;
constexpr double kSensorWordFull = 32767.0;

// The warning and the reminder are modal boxes: one of each in the process.
std::atomic<bool> gInsideWarningShown{false};
std::atomic<bool> gNucReminderShown{false};

bool TypeIn(int type, std::initializer_list<int> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace

int RangeRegisterValue(int range) {
    switch (range) {
    case 0:
    case 2: return 0;
    case 1:
    case 3: return 1;
    default: return 16;
    }
}

std::string StartFailureText(StartFailure why) {
    switch (why) {
    case StartFailure::None: return {};
    case StartFailure::NoDevice: return LoadLangString(kStartNoDeviceId);
    case StartFailure::InUse: return LoadLangString(kStartInUseId);
    case StartFailure::NoMemory: return LoadLangString(kStartNoMemoryId);
    case StartFailure::Unreachable: return LoadLangString(kStartUnreachableId);
    case StartFailure::FrameSize: return LoadLangString(kStartFrameSizeId);
    }
    return {};
}

uint64_t CaptureSession::Now() { return pyr::TickCount64(); }

CaptureSession::CaptureSession(const CameraSelection& camera, const CaptureSettings& capture,
                               const CounterSettings& counter)
    : camera_(camera), net_(std::make_unique<NetCameraLinks>()),
      pacer_(InitialFramePeriod(capture.Fps)) {
    period_.store(pacer_.Period());
    if (TypeIn(camera_.Type, {2, 3, 4, 5})) {
        // Both network designs send 320 x 240 frames.
        camera_.Size.eh = kNetFrameWidth;
        camera_.Size.ev = kNetFrameHeight;
    }
    auto s = std::make_shared<CaptureSnapshot>();
    s->Capture = capture;
    s->Counter = counter;
    snapshot_ = std::move(s);
    colorState_.TargetMax = counter.TargetMax;
    colorState_.TargetMin = counter.TargetMin;
    colorState_.TargetCelsiusMax = counter.TargetCelsiusMax;
    colorState_.TargetCelsiusMin = counter.TargetCelsiusMin;
    renderer_.SetAlarmActions(&ownActions_);
    lastNuc_.store(Now());
}

CaptureSession::~CaptureSession() { Destroy(); }

bool CaptureSession::IsUsbType() const { return TypeIn(camera_.Type, {0, 1, 8, 9, 10, 11, 12, 13}); }
bool CaptureSession::IsLanType() const { return TypeIn(camera_.Type, {2, 3}); }
bool CaptureSession::IsNetType() const { return TypeIn(camera_.Type, {4, 5}); }

// ------------------------------------------------------------------ creation

bool CaptureSession::Create(CameraMaking making) {
    const CameraModelInfo* model = CameraModelForType(camera_.Type);
    name_ = model && model->transport != CameraTransport::HwAddress ? std::string(model->name) : std::string();
    table_.sensorTemperature = &tableSensorT_;
    table_.cameraType = camera_.Type;
    const bool dataSetTable = camera_.Type == 10 || camera_.Type == 11;
    if (IsUsbType() && making == CameraMaking::InBackground) {
        StartMaking(false);
    } else {
        if (IsUsbType()) device_.FillForCameraType(camera_.Type);
        if (dataSetTable) {
            std::vector<double> t(kDataSetTableEntries);
            if (LoadDataSetTable(camera_.Table, t.data(), t.size())) table_.FillFromDataSet(t.data(), t.size());
        }
    }
    if (!dataSetTable) table_.Load(camera_.Table, camera_.Range);
    if (CLumekApp* app = TheApp(); app && !app->IniPath.empty()) {
        table_.offset.store(float(ReadProfileDouble(TableSection(), "Offset", 0.0, app->IniPath)));
    }
    LoadAlarmSound(Snapshot()->Counter.szWave);
    lastNuc_.store(Now());
    tableRebuilt_ = false;
    return true;
}

void CaptureSession::StartMaking(bool again) {
    if (maker_.joinable()) maker_.join();
    made_.store(false);
    madeCamera_.reset();
    makerStop_.Reset();
    // What the worker is asked meanwhile (a NUC by hand) waits for the object.
    HoldWorker(true);
    const int type = camera_.Type;
    const std::string path = camera_.Table;
    try {
        maker_ = std::thread([this, again, type, path] {
            auto made = std::make_unique<MadeCamera>();
            if (again && makerStop_.Wait(kReconnectPauseMs)) {
                made->unanswered = true;  // stopped before it tried
            } else {
                // One limit for the whole making, ended at once when the window goes.
                const pyr::DeviceCallLimit limit(kCameraCallLimitMs, &makerStop_);
                made->device.FillForCameraType(type);
                if (type == 10 || type == 11) {
                    made->table.resize(kDataSetTableEntries);
                    if (!LoadDataSetInto(made->device, path, made->table.data(), made->table.size()))
                        made->table.clear();
                }
                made->unanswered = limit.Over();
            }
            madeCamera_ = std::move(made);
            made_.store(true);
            // The window takes it over at once, not at its next tick.
            if (cameraMade_) cameraMade_();
        });
    } catch (const std::system_error&) {
        madeCamera_ = std::make_unique<MadeCamera>();
        made_.store(true);
        if (cameraMade_) cameraMade_();
    }
}

void CaptureSession::HoldWorker(bool hold) {
    {
        std::lock_guard<std::mutex> g(workLock_);
        workHeld_ = hold;
    }
    workCond_.notify_all();
}

void CaptureSession::AdoptMadeCamera() {
    if (!maker_.joinable() || !made_.load()) return;
    maker_.join();
    std::unique_ptr<MadeCamera> made = std::move(madeCamera_);
    if (!made || made->unanswered) {
        cameraUnanswered_ = made != nullptr;
        // The camera server did not answer: what was made may lack the
        // camera. While a start waits, the window says that the camera is not
        // answering and makes it again (the worker's commands wait on).
        if (made && startWanted_) {
            lastFrame_.store(0);
            connecting_.store(false);
            StartMaking(true);
        } else {
            HoldWorker(false);
        }
        return;
    }
    cameraUnanswered_ = false;
    {
        // The worker holds its commands; one it began before the making
        // (found no camera, so it asks none) is over before the record is
        // written.
        std::unique_lock<std::mutex> g(workLock_);
        workCond_.wait(g, [this] { return !workBusy_ || workQuit_; });
    }
    device_.Release();
    device_.camera = made->device.camera;
    device_.Kind = made->device.Kind;
    made->device.camera = nullptr;
    made->device.Kind = CameraKindNone;
    if (!made->table.empty()) table_.FillFromDataSet(made->table.data(), made->table.size());
    // The record is written: what the worker was asked meanwhile (a NUC)
    // reaches the camera now.
    HoldWorker(false);
    if (startWanted_) {
        startWanted_ = false;
        previewStarted_ = false;
        connecting_.store(false);
        StartCapture();
    }
}

void CaptureSession::LoadAlarmSound(const std::string& path) {
    AlarmConfig config;
    auto wav = std::make_shared<std::vector<uint8_t>>();
    if (!path.empty() && pyr::ReadWholeFile(path, *wav)) config.wav = std::move(wav);
    if (CLumekApp* app = TheApp()) {
        config.mailProgram = app->DataFolder + kMailProgramName;
        config.mailFolder = app->DataFolder;
    }
    std::lock_guard<std::mutex> g(frameLock_);
    renderer_.SetAlarmConfig(std::move(config));
}

std::string CaptureSession::TableSection() const {
    return std::filesystem::path(camera_.Table).stem().string();
}

int CaptureSession::LoadDataSetTable(const std::string& path, double* temperatures, size_t count) {
    return LoadDataSetInto(device_, path, temperatures, count);
}

int CaptureSession::LoadDataSetInto(CameraDevice& device, const std::string& path, double* temperatures,
                                    size_t count) {
    if (device.Kind != CameraKindTolvexK15 && device.Kind != CameraKindTolvexK24) return 0;
    if (!device.HasCamera()) return 0;
    const std::u16string wide = pyr::Utf8ToUtf16(path);
    if (!device.LoadDataSet(wide.c_str())) return 0;
    if (temperatures) {
        const DataSetTable t = static_cast<CMicrobolometerSdk*>(device.camera)->Core().Table();
        if (t.temperatures.size() != count) return 0;
        std::copy(t.temperatures.begin(), t.temperatures.end(), temperatures);
    }
    return 1;
}

// ------------------------------------------------------------------ settings

std::shared_ptr<const CaptureSnapshot> CaptureSession::Snapshot() const {
    std::lock_guard<std::mutex> g(snapLock_);
    return snapshot_;
}

void CaptureSession::PublishSnapshot(std::shared_ptr<const CaptureSnapshot> s) {
    std::lock_guard<std::mutex> g(snapLock_);
    snapshot_ = std::move(s);
}

void CaptureSession::SetCaptureSettings(const CaptureSettings& capture) {
    auto s = std::make_shared<CaptureSnapshot>(*Snapshot());
    s->Capture = capture;
    PublishSnapshot(std::move(s));
}

CaptureSettings CaptureSession::GetCaptureSettings() const { return Snapshot()->Capture; }

void CaptureSession::SetCounterSettings(const CounterSettings& counter) {
    auto s = std::make_shared<CaptureSnapshot>(*Snapshot());
    const std::string oldWave = s->Counter.szWave;
    s->Counter = counter;
    PublishSnapshot(std::move(s));
    if (counter.szWave != oldWave) LoadAlarmSound(counter.szWave);
}

CounterSettings CaptureSession::GetCounterSettings() const { return Snapshot()->Counter; }

int CaptureSession::ToggleCounter() {
    CounterSettings c = GetCounterSettings();
    c.CounterOn = c.CounterOn ? 0 : 1;
    SetCounterSettings(c);
    if (!c.CounterOn) {
        if (CLumekApp* app = TheApp()) {
            app->SendMainNotify(NotifyCloseResults, reinterpret_cast<intptr_t>(&renderer_.Result()));
            for (int& b : app->ToolButtonState) b = 1;
            app->SendMainNotify(NotifyApplyButtonStates, 0);
        }
        std::lock_guard<std::mutex> g(frameLock_);
        renderer_.EndAlarm(c);
        renderer_.Result().Count = 0;
        renderer_.Result().Blobs.clear();
        objectCount_.store(0);
    }
    return c.CounterOn;
}

void CaptureSession::TargetClick(int32_t x, int32_t y) {
    const CounterSettings c = GetCounterSettings();
    std::lock_guard<std::mutex> g(frameLock_);
    const ImageBuffer& raw = RawFrame();
    if (raw.IsEmpty() || x < 0 || y < 0 || x >= raw.Width() || y >= raw.Height()) return;
    const uint16_t v = reinterpret_cast<const uint16_t*>(raw.Row(y))[x];
    renderer_.TargetClick(v, table_, colorState_, c);
}

void CaptureSession::ResetTargets() {
    std::lock_guard<std::mutex> g(frameLock_);
    renderer_.ResetTargets();
}

void CaptureSession::SetAlarmActions(AlarmActions* actions) {
    std::lock_guard<std::mutex> g(frameLock_);
    renderer_.SetAlarmActions(actions ? actions : &ownActions_);
}

void CaptureSession::DeviceAlarmActions::StartSound(std::shared_ptr<const std::vector<uint8_t>> wav) {
    SharedAlarmSound::Instance().Acquire(std::move(wav));
}

void CaptureSession::DeviceAlarmActions::StopSound() { SharedAlarmSound::Instance().Release(); }

void CaptureSession::DeviceAlarmActions::SetDigitalOutput(uint8_t pattern) {
    // From the renderer, which also runs on the window's thread: the camera is
    // reached from the device worker.
    CaptureSession& s = owner_;
    s.Post([&s, pattern] { s.device_.SetDigitalOutput(pattern); });
}

void CaptureSession::DeviceAlarmActions::StartMailProgram(const std::string& program, const std::string& folder) {
    StartProgram(program, folder);
}

void CaptureSession::SetSaveOnTrigger(int on) {
    auto s = std::make_shared<CaptureSnapshot>(*Snapshot());
    s->SaveOnTrigger = on;
    PublishSnapshot(std::move(s));
}

void CaptureSession::SetFramePeriod(int period) {
    const int p = ClampFramePeriod(period);
    requestedPeriod_.store(p);
    period_.store(p);
}

void CaptureSession::RestartRateControl() {
    restartRate_.store(true);
    rateState_.store(RateStateWaitFirst);
}

void CaptureSession::SetReferenceFrame(const ImageBuffer& frame, int32_t referenceRaw) {
    std::shared_ptr<Reference> r;
    if (!frame.IsEmpty()) {
        r = std::make_shared<Reference>();
        r->frame.CopyFrom(frame);
        r->raw = referenceRaw;
    }
    std::lock_guard<std::mutex> g(snapLock_);
    reference_ = std::move(r);
}

void CaptureSession::SetRepaintCallback(std::function<void()> repaint) {
    // Set before the capture starts; the thread only reads it.
    repaint_ = std::move(repaint);
}

// ------------------------------------------------------------------ preparation

int CaptureSession::AllocBuffersAndStartDevice() {
    if (!AllocBuffers()) return 0;
    // A USB camera is prepared only by the window that holds it (its start).
    if (!IsUsbType()) return 1;
    return claim_.Held() ? PrepareUsbDevice() : 0;
}

bool CaptureSession::AllocBuffers() {
    const int w = Width(), h = Height();
    if (w <= 0 || h <= 0) return false;
    {
        std::lock_guard<std::mutex> g(frameLock_);
        if (!rawPool_.SetSize(w, h)) return false;
        SharedFrame first = rawPool_.Acquire();
        if (!first || !renderer_.Allocate(w, h)) return false;
        // Black until the first frame (a reused buffer holds an old one).
        std::memset(first.Writable().Pixels(), 0, first.Image().PixelBytes());
        raw_ = std::move(first);
        ++rawGeneration_;
    }
    if (!processor_.Allocate(w, h) || !scratch_.CreateInMemory(w, h, 16)) return false;
    const CaptureSettings c = Snapshot()->Capture;
    if (!processor_.SetAveraging(c.AverageFlg != 0, c.AverageCount)) return false;
    net_->SetFrameBuffer(processor_.Taken().Pixels(), processor_.Taken().PixelBytes());
    return true;
}

StartFailure CaptureSession::ClaimUsbCamera() {
    if (!IsUsbType()) return StartFailure::None;
    // The chosen instance must be present: the camera object starts out on
    // instance 0, which need not be attached at all.
    if (!device_.IsDevicePresent(camera_.DeviceIndex)) return StartFailure::NoDevice;
    // A camera that another window streams from, or is starting on, is that
    // window's: opening it here would reset it and change its depth under
    // that window's frames, and both would then share its frames. Finding it
    // free and taking it are one step: of two windows that start at once,
    // one gets it.
    return claim_.Take(*device_.camera, camera_.DeviceIndex) ? StartFailure::None : StartFailure::InUse;
}

bool CaptureSession::HoldCamera() {
    const bool held = device_.camera && claim_.Take(*device_.camera, camera_.DeviceIndex);
    heldOff_.store(!held);
    return held;
}

int CaptureSession::StartFailed(StartFailure why) {
    startFailure_ = why;
    return 0;
}

int CaptureSession::PrepareUsbDevice() {
    // One time limit for the whole preparation, however many commands it is.
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    if (device_.Open(camera_.DeviceIndex, 1) != 0) return 0;
    const CameraSize& z = camera_.Size;
    if (camera_.Type == 0 || camera_.Type == 1) {
        if (device_.SetGeometry(z.th, z.ehs, z.eh, z.tv, z.evs, z.ev, kFrameSlots) != 0) return 0;
    } else {
        if (camera_.Type == 10 || camera_.Type == 11) {
            // A data set that cannot be read (missing, or a plain table file)
            // leaves the camera's calibration as it was: the camera still
            // delivers corrected frames, only without temperatures.
            const std::u16string wide = pyr::Utf8ToUtf16(camera_.Table);
            device_.LoadDataSet(wide.c_str());
        }
        if (device_.SetWindow(0, 0, z.eh, z.ev, 0) != 0) return 0;
    }
    if (!device_.SetTransferBits(1)) return 0;
    if (camera_.Type == 12 || camera_.Type == 13) device_.SelectNucTable(0);
    return DeviceFrameFits() ? 1 : 0;
}

bool CaptureSession::DeviceFrameFits() const {
    const CQmxSdkLib* c = device_.camera;
    if (!c) return false;
    const int64_t room = int64_t(Width()) * Height();
    const int64_t out = int64_t(c->outputWidth) * c->outputRows;
    const int64_t win = int64_t(c->windowWidth) * c->windowHeight;
    return out <= room && win <= room;
}

// ------------------------------------------------------------------ start and stop

bool CaptureSession::StartCaptureThread() {
    JoinCaptureThread();
    // A new start measures its rate afresh: nothing of an earlier run shows.
    rate_.store(0.0);
    run_.store(1);
    stopEvent_.Reset();
    endEvent_.Reset();
    try {
        thread_ = std::thread([this] {
            CaptureLoop();
            endEvent_.Set();
        });
    } catch (const std::system_error&) {
        run_.store(0);
        endEvent_.Set();
        return false;
    }
    return true;
}

void CaptureSession::JoinCaptureThread() {
    if (thread_.joinable()) thread_.join();
}

bool CaptureSession::CaptureThreadRunning() const { return thread_.joinable() && !endEvent_.IsSet(); }

int CaptureSession::StartCapture() {
    if (CLumekApp* app = TheApp()) app->CameraButtonOn = 0;
    startFailure_ = StartFailure::None;
    heldOff_.store(false);
    const bool usb = IsUsbType();
    if (!usb && !IsLanType() && !IsNetType()) return StartFailed(StartFailure::Unreachable);
    // A size the camera cannot give (a window settings file may set any) is
    // told as such: asked for anyway, it would never arrive, or arrive as
    // rows cut at the wrong places.
    if (usb && !CameraGivesFrameSize(camera_.Type, camera_.Size)) return StartFailed(StartFailure::FrameSize);
    AdoptMadeCamera();
    if (usb && !HasUsbCamera()) {
        if (!maker_.joinable() && !cameraUnanswered_) return StartFailed(StartFailure::NoDevice);
        // The camera object is still being made (or is made again after its
        // server did not answer): the start waits for it.
        if (!previewStarted_) {
            if (!maker_.joinable()) StartMaking(false);
            startWanted_ = true;
            connecting_.store(true);
            lastFrame_.store(Now());
            previewStarted_ = true;
        }
        if (CLumekApp* app = TheApp()) app->CameraButtonOn = 1;
        return 1;
    }
    if (!previewStarted_) {
        // The camera is reached by the capture thread, first thing (a USB
        // camera's stream started, a network camera connected): the window's
        // thread never waits for the camera, and says meanwhile that it is
        // connecting.
        if (usb) {
            if (const StartFailure why = ClaimUsbCamera(); why != StartFailure::None) return StartFailed(why);
            if (!AllocBuffers()) {
                claim_.Release();
                return StartFailed(StartFailure::NoMemory);
            }
        } else {
            if (!AllocBuffersAndStartDevice()) return StartFailed(StartFailure::NoMemory);
            net_->PrepareCapture();
            if (IsNetType()) net_->MakeNetLinks(camera_.Ip[0], camera_.Ip[1], camera_.Ip[2], camera_.Ip[3]);
        }
        {
            std::lock_guard<std::mutex> g(workLock_);
            startAfterWork_ = workPosted_;
        }
        startPending_.store(true);
        connecting_.store(true);
        if (!StartCaptureThread()) {
            startPending_.store(false);
            connecting_.store(false);
            StopCapture();
            return 0;
        }
        lastFrame_.store(Now());
        startTick_ = Now();
        framesAtStart_ = framesProcessed_.load();
        previewStarted_ = true;
    }
    if (CLumekApp* app = TheApp()) app->CameraButtonOn = 1;
    return 1;
}

bool CaptureSession::ConnectNetwork() {
    if (IsLanType()) return net_->StartLan(camera_.Ip[0], camera_.Ip[1], camera_.Ip[2], camera_.Ip[3]) == 1;
    return net_->ConnectNetLinks();
}

void CaptureSession::StartAttemptEnded(bool reached) {
    // A first attempt that did not reach the camera: it is not answering.
    lastFrame_.store(reached ? Now() : 0);
    connecting_.store(false);
}

int CaptureSession::StopCapture() {
    if (startWanted_) {
        // A start that waited for the camera object: it no longer waits.
        startWanted_ = false;
        connecting_.store(false);
        previewStarted_ = false;
        return 1;
    }
    if (HasUsbCamera()) {
        run_.store(0);
        stopEvent_.Set();
        // Wake a frame wait at once rather than at the camera layer's limit.
        if (device_.camera && device_.camera->capture.frameEvent) device_.camera->capture.frameEvent->Set();
        endEvent_.Wait();
        JoinCaptureThread();
        // The camera is free for another window once its stream has stopped.
        claim_.Release();
        heldOff_.store(false);
        startPending_.store(false);
        connecting_.store(false);
        if (!previewStarted_) return 1;
        previewStarted_ = false;
        device_.SetMirror(0);
        return device_.StopPreview() == 0 ? 1 : 0;
    }
    if (net_->IsLanConnected()) {
        run_.store(0);
        // The mode command off goes out from the device worker (the window
        // never waits for the camera), on the connection being stopped: a
        // new start connects only once the worker has sent it.
        RequestLanMode(0);
    } else if (net_->HasNetLinks() || thread_.joinable()) {
        run_.store(0);
    } else {
        return 0;
    }
    // Every wait of the thread on the links ends now, whatever state the
    // links are in (a failed mode command drops the port-8888 connection),
    // and so does its wait for the device worker.
    stopEvent_.Set();
    net_->StopNetCapture();
    WakeWorkWaiters();
    endEvent_.Wait();
    JoinCaptureThread();
    net_->CaptureEnded();
    startPending_.store(false);
    connecting_.store(false);
    previewStarted_ = false;
    return 1;
}

void CaptureSession::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (CLumekApp* app = TheApp(); app && !app->IniPath.empty() && !camera_.Table.empty()) {
        const std::string value = pyr::FormatC("%f", double(table_.offset.load()));
        pyr::WriteProfileString(TableSection().c_str(), "Offset", value.c_str(), app->IniPath);
    }
    // A camera object being made is given up at once.
    makerStop_.Set();
    if (maker_.joinable()) maker_.join();
    madeCamera_.reset();
    if (startWanted_ || HasUsbCamera() || net_->IsLanConnected() || net_->HasNetLinks() || thread_.joinable())
        StopCapture();
    StopWorker();
    {
        std::lock_guard<std::mutex> g(frameLock_);
        renderer_.EndAlarm(Snapshot()->Counter);
    }
    device_.Release();
    // The mode command off of the stop may not have gone out from the worker.
    net_->CloseLanWithModeOff();
    net_->ReleaseNetLinks();
    processor_.SetAveraging(false, 0);
}

// ------------------------------------------------------------------ NUC and internal temperature

uint64_t CaptureSession::MarkNuc() {
    // Under the lock the capture thread tests a frame's tick with: a frame
    // is either taken before the NUC started or dropped.
    std::lock_guard<std::mutex> g(nucLock_);
    const uint64_t t = Now();
    nucTime_.store(t);
    return t;
}

bool CaptureSession::TakeFrameTick(uint64_t* now) const {
    std::lock_guard<std::mutex> g(nucLock_);
    *now = Now();
    return !InNucPause(*now);
}

void CaptureSession::RequestNuc() {
    if (nucQueued_.exchange(true)) return;
    Post([this] {
        nucQueued_.store(false);
        ExecuteNuc();
    });
}

void CaptureSession::RequestLanMode(int on) {
    Post([this, on] {
        if (net_->IsLanConnected()) net_->SendLanMode(on, &workStop_);
    });
}

void CaptureSession::ExecuteNuc(int) {
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs);
    if (camera_.Type >= 10 && camera_.Type <= 13) {
        if (!HasUsbCamera()) return;
        lastNuc_.store(MarkNuc());
        device_.StartNuc();
        return;
    }
    auto mark = [&] {
        const uint64_t t = MarkNuc();
        net_->SetNucTime(t);
        lastNuc_.store(t);
    };
    if (HasUsbCamera()) {
        device_.WriteRegister(kRegisterNuc, 1);
        mark();
    }
    if (net_->IsLanConnected()) {
        net_->SendLanCommand(kNetCommandNuc, 1, &workStop_);
        mark();
    }
    if (net_->HasNetLinks()) {
        net_->SendNetCommand(kNetCommandNuc, 1);
        mark();
    }
}

bool CaptureSession::InNucPause(uint64_t now) const {
    const uint64_t t = nucTime_.load();
    if (t != kNeverTick && now >= t && now - t < kNucDropMs) return true;
    // A NUC that takes longer than the first second (a low frame rate, a
    // busy machine) still shows no frame of the closed shutter.
    return run_.load() != 0 && device_.NucAccumulating();
}

float CaptureSession::GetInternalT(bool* ok) {
    bool good = false;
    double t = 0.0;
    switch (camera_.Type) {
    case 0:
    case 1: {
        const uint16_t v = device_.ReadRegister(kRegisterInternalT);
        good = v != 0;
        t = ConverterSensorTemperature(v);
        break;
    }
    case 2:
    case 3: {
        float f = NAN;
        net_->GetLanTemperature(&f);
        good = !std::isnan(f);
        t = good ? f : 0.0;
        break;
    }
    case 4:
    case 5: {
        const uint16_t v = net_->GetNetTemperature();
        good = net_->HasNetLinks() && v != kNetTemperatureFailed;
        const uint32_t a = ((v & 0xFFu) * 2u) | (uint32_t(v) >> 15);
        t = HalfDegreeTemperature(a);
        break;
    }
    case 8:
    case 9:
    case 12:
    case 13: {
        uint16_t w = 0;
        good = device_.GetSensorRaw(&w) == 1;
        if (camera_.Type == 8 || camera_.Type == 9) t = HalfDegreeTemperature(w);
        else if (camera_.Type == 12) t = w * kK17Volts / kSensorWordFull * kK17Slope + kK17Intercept;
        else t = w * kK23Volts / kSensorWordFull * kK23Slope + kK23Intercept;
        break;
    }
    case 10:
    case 11:
        t = device_.GetSensorTemperature();
        good = HasUsbCamera() && t != 0.0;
        break;
    default: break;
    }
    if (!good) t = 0.0;
    if (ok) *ok = good;
    return float(t);
}

// ------------------------------------------------------------------ timers

void CaptureSession::OnTimer100ms(uint64_t now) {
    AdoptMadeCamera();
    const CaptureSettings s = Snapshot()->Capture;
    // While the capture thread starts the camera's stream, no NUC comes
    // between its commands.
    if (startPending_.load()) {
        std::lock_guard<std::mutex> g(frameLock_);
        RenderIfChanged(now);
        return;
    }
    const float t = internalT_.load();
    const bool tValid = internalTRead_ && t != 0.0f;
    if (!nucReferenceSet_ && tValid) {
        nucReference_ = t;
        nucReferenceSet_ = true;
    }
    if (!AutomaticNucWaits(now)) {
        if ((s.NucFlg & kNucFlagPeriodic) &&
            now - std::min(now, nucLastPeriodic_) > uint64_t(std::max(s.NucTime, 0)) * 1000u) {
            RequestNuc();
            nucLastPeriodic_ = now;
            if (tValid) nucReference_ = t, nucReferenceSet_ = true;
        }
        if ((s.NucFlg & kNucFlagOnTemperature) && tValid && nucReferenceSet_ &&
            std::fabs(nucReference_ - t) > kNucStepDegrees) {
            RequestNuc();
            nucReference_ = t;
        }
    }
    std::lock_guard<std::mutex> g(frameLock_);
    // The recording's start and end conditions are checked here too, so a
    // clock start or an elapsed end also comes while no frame arrives.
    if (RecordingSink* sink = recordingSink_.load()) {
        sink->CheckRecordTrigger(SharedFrameView(raw_, now));
    }
    // While frames come, each is rendered on the capture thread: the picture,
    // histogram and counting are the same without this thread's render.
    const uint64_t last = lastFrameRendered_.load();
    if (last != 0 && now >= last && now - last < kTimer100msInterval) return;
    RenderIfChanged(now);
}

bool CaptureSession::AutomaticNucWaits(uint64_t now) const {
    // The camera object is still being made: a NUC asked now would run the
    // moment it is there, as its stream starts.
    if (startWanted_) return true;
    // A NUC drops the frames of the second after it: one that came before
    // the start's first frame would hold the first picture back that long.
    // A NUC of the start itself (types 10 and 11) holds it back anyway, and a
    // camera that does not answer is waited for no longer.
    if (!previewStarted_ || framesProcessed_.load() != framesAtStart_) return false;
    const uint64_t nuc = nucTime_.load();
    if (nuc != kNeverTick && nuc >= startTick_) return false;
    return !NotAnswering(now);
}

void CaptureSession::RenderIfChanged(uint64_t now) {
    // No new frame (a stopped window, a camera that sends none): the same
    // frame with the same range, colours and band gives the same picture,
    // histogram and range again, so it is not rendered again.
    if (renderedGeneration_ == rawGeneration_ &&
        renderer_.SamePicture(RawFrame(), table_, colorState_, Snapshot()->Counter))
        return;
    RenderFrame(now);
}

bool CaptureSession::OnTimer1s(uint64_t now) {
    const CaptureSettings s = Snapshot()->Capture;
    if (!s.InsideFlg || insideWarningOpen_) return false;
    if (now - std::min(now, lastInsideCheck_) <= uint64_t(std::max(s.InsideTime, 0)) * 1000u) return false;
    const float t = internalT_.load();
    // A failed reading (0) never raises the warning.
    if (internalTRead_ && t != 0.0f && t >= float(s.InsideT) && !gInsideWarningShown.exchange(true)) {
        insideWarningOpen_ = true;
        return true;
    }
    lastInsideCheck_ = now;
    return false;
}

void CaptureSession::InsideWarningClosed(uint64_t now) {
    insideWarningOpen_ = false;
    gInsideWarningShown.store(false);
    lastInsideCheck_ = now;
}

bool CaptureSession::HasNucReminderTimer() const { return camera_.Type != 10 && camera_.Type != 11; }

bool CaptureSession::OnTimer180s(uint64_t now) {
    if (!HasNucReminderTimer() || Snapshot()->Capture.NucFlg != 0 || reminderOpen_) return false;
    if (now - std::min(now, lastNuc_.load()) <= kNucReminderMs) return false;
    if (gNucReminderShown.exchange(true)) return false;
    reminderOpen_ = true;
    return true;
}

void CaptureSession::NucReminderClosed() {
    reminderOpen_ = false;
    gNucReminderShown.store(false);
}

std::string CaptureSession::TitleText(int language) const {
    std::string range;
    if (camera_.Type == kTypeTolvexK17 && camera_.Range == 0) range = LoadLangString(kRangeLabelK17Low);
    else if (camera_.Type == kTypeTolvexK17 && camera_.Range == 2) range = LoadLangString(kRangeLabelK17LowF);
    else if (camera_.Range >= 0 && camera_.Range <= 3) range = LoadLangString(kRangeLabelIds[camera_.Range]);
    const char* format = language == 0 ? "%s  %s  %.1f fps   内部%.1f℃   %d   %d"
                                       : "%s  %s  %.1f fps   Sensor:%.1f deg C   %d   %d";
    std::string title = pyr::FormatC(format, name_.c_str(), range.c_str(), MeasuredRate(), double(internalT_.load()),
                                     ObjectCount(), period_.load());
    if (connecting_.load()) title += "   " + LoadLangString(kConnectingTextId);
    else if (NotAnswering(Now()))
        title += "   " + (heldOff_.load() ? StartFailureText(StartFailure::InUse) : LoadLangString(kNotAnsweringTextId));
    else if (startFailure_ != StartFailure::None) title += "   " + StartFailureText(startFailure_);
    return title;
}

bool CaptureSession::NotAnswering(uint64_t now) const {
    if (!previewStarted_ || connecting_.load()) return false;
    const uint64_t last = lastFrame_.load();
    return now > last && now - last >= kNotAnsweringMs;
}

double CaptureSession::MeasuredRate() const {
    // A camera that sends nothing has no rate, whatever the last second said:
    // neither while it is not answering nor while the capture is stopped.
    if (!previewStarted_ || NotAnswering(Now())) return 0.0;
    return rate_.load();
}

// ------------------------------------------------------------------ the capture thread

int CaptureSession::ReadUsbFrame(ImageBuffer& dst) {
    // The device copies rows of EH pixels back to back (checked at the start
    // to fit EH x EV); a buffer whose rows are padded gets them repacked.
    const size_t rowBytes = size_t(dst.Width()) * 2;
    if (size_t(dst.Stride()) == rowBytes) return device_.GetPreviewImage(dst.Pixels(), 0, 0, 1, 0);
    tight_.resize(size_t(dst.Width()) * size_t(dst.Height()));
    const int r = device_.GetPreviewImage(tight_.data(), 0, 0, 1, 0);
    if (r != 0) return r;
    for (int32_t y = 0; y < dst.Height(); ++y)
        std::memcpy(dst.Row(y), tight_.data() + size_t(y) * size_t(dst.Width()), rowBytes);
    return 0;
}

bool CaptureSession::ApplyFilters(const CaptureSnapshot& s) {
    std::shared_ptr<const Reference> ref;
    {
        std::lock_guard<std::mutex> g(snapLock_);
        ref = reference_;
    }
    // The pass's last write of the frame goes into a pooled buffer that
    // nobody holds: only this thread touches it until it is published, and
    // the recording then takes that same buffer without copying it.
    next_ = rawPool_.Acquire();
    if (!next_) return false;
    return processor_.Finish(s.Capture.FilterMode, ref ? &ref->frame : nullptr, ref ? ref->raw : 0,
                             next_.Writable());
}

CapturedFrame CaptureSession::WorkFrame(uint64_t now) const { return SharedFrameView(raw_, now); }

void CaptureSession::PublishFrame(uint64_t now, bool processed) {
    {
        std::lock_guard<std::mutex> g(frameLock_);
        if (processed) {
            raw_ = std::move(next_);
            ++rawGeneration_;
        }
        next_.Reset();
        RenderFrame(now);
        lastFrameRendered_.store(std::max<uint64_t>(now, 1));
    }
    framesProcessed_.fetch_add(1);
    if (repaint_) repaint_();
}

void CaptureSession::FeedRecording(int* open, std::string* path, const CapturedFrame& frame) {
    RecordingSink* sink = recordingSink_.load();
    if (!sink) return;
    sink->CheckRecordTrigger(frame);
    if (*open == 1 && sink->RecordingFlag() == 1 && sink->RecordingPathIs(*path)) {
        sink->WriteRecordFrame(frame);
        return;
    }
    if (*open == 1) {
        sink->CloseRecording();
        *path = sink->RecordingPath();
        *open = 0;
    }
    if (const int flag = sink->RecordingFlag()) {
        *open = flag;
        *path = sink->RecordingPath();
        sink->OpenRecording(*open, *path);
    }
}

void CaptureSession::MeasureRate(uint64_t now, int targetFps) {
    ++rateFrames_;
    if (rateStart_ == kNeverTick) rateStart_ = now;
    if (now - rateStart_ <= 1000) return;
    const double rate = double(rateFrames_) * 1000.0 / double(now - rateStart_);
    rate_.store(rate);
    rateFrames_ = 0;
    rateStart_ = now;
    pacer_.OnMeasuredRate(rate, targetFps);
    period_.store(pacer_.Period());
    rateState_.store(pacer_.State());
}

void CaptureSession::IdleRate(uint64_t now) {
    if (rateStart_ == kNeverTick || now <= rateStart_ || now - rateStart_ <= 1000) return;
    // The shown rate is that of the frames received; the pacing is left as
    // it was until frames come again.
    rate_.store(double(rateFrames_) * 1000.0 / double(now - rateStart_));
    rateFrames_ = 0;
    rateStart_ = now;
}

void CaptureSession::FrameReceived(uint64_t now) {
    lastFrame_.store(now);
    if (lost_) {
        lost_ = false;
        // A network camera that came back (restarted, perhaps) is told to
        // start again, as at the start; from the worker, so frames flow on.
        if (IsLanType() || IsNetType()) Post([this] { SendNetStartCommands(true); });
    }
}

void CaptureSession::TemperatureStep(uint64_t now, const CaptureSnapshot& s, int recordingOpen) {
    const int type = camera_.Type;
    uint64_t interval;
    if (TypeIn(type, {0, 1, 8, 9, 12, 13})) interval = kInternalTPollMs;
    else if (TypeIn(type, {2, 3, 4, 5})) interval = uint64_t(std::max(s.Capture.InsideTime, 0)) * 1000u;
    else if (type == 10 || type == 11) interval = kInternalTPollFastMs;
    else return;
    if (internalTRead_ && now - lastInternalT_ <= interval) return;
    bool ok = false;
    const float t = GetInternalT(&ok);
    internalT_.store(t);
    internalTRead_ = true;
    lastInternalT_ = now;
    if (!TypeIn(type, {0, 1, 8, 9, 12, 13})) return;
    // A failed reading never rebuilds the table.
    if (!ok || t == 0.0f || table_.version != 4) return;
    if (std::fabs(t - rebuildT_) > kRebuildStepDegrees || !tableRebuilt_) {
        tableSensorT_ = t;
        tableRebuilt_ = table_.ApplySensorTemperature();
        if (tableRebuilt_) {
            rebuildT_ = t;
            RecordingSink* sink = recordingSink_.load();
            if (sink && recordingOpen) sink->CreateRecTable(table_);
        }
    }
}

// ------------------------------------------------------------------ reconnecting

bool CaptureSession::ReconnectPause() {
    return !stopEvent_.Wait(kReconnectPauseMs) && run_.load() != 0;
}

bool CaptureSession::StartUsbStream() {
    // One limit for the whole start, ended at once by a stop.
    const pyr::DeviceCallLimit limit(kCameraCallLimitMs, &stopEvent_);
    // A camera object made just before this window claimed the camera may
    // still be opening it (its reset and 8-bit depth would land after this
    // window's preparation and garble every frame): that open goes first.
    if (!claim_.WaitForOpens(&stopEvent_, kCameraCallLimitMs)) return false;
    if (PrepareUsbDevice() != 1) return false;
    if (camera_.Type == 10 || camera_.Type == 11) ExecuteNuc();
    device_.WriteRegister(kRegisterStart, 1);
    device_.WriteRegister(kRegisterRange, RangeRegisterValue(camera_.Range));
    device_.SetMirror(0);
    if (run_.load() == 0) return false;
    // Whether frames come, the frame waits tell.
    return device_.StartPreview() == 0;
}

bool CaptureSession::ReconnectUsb(bool yield) {
    lost_ = true;
    IdleRate(Now());
    for (;;) {
        // The broken stream goes first; its reader is cut off, not waited for.
        device_.StopPreview();
        // The camera this window lost is another's as soon as that one
        // starts; this window holds it only for its own attempts.
        if (yield) claim_.Release();
        if (!ReconnectPause()) return false;
        if (!HoldCamera()) continue;
        if (StartUsbStream()) {
            reconnects_.fetch_add(1);
            return true;
        }
    }
}

void CaptureSession::SendNetStartCommands(bool keepTriggerMode) {
    const int range = RangeRegisterValue(camera_.Range);
    if (IsLanType()) {
        net_->SendLanMode(keepTriggerMode ? net_->TriggerMode() : 0);
        net_->SendLanCommand(kNetCommandStart, 1, &workStop_);
        if (workStop_.Wait(kNetStartPauseMs)) return;
        net_->SendLanCommand(kNetCommandRange, range, &workStop_);
    } else {
        net_->SendNetCommand(kNetCommandStart, 1);
        if (workStop_.Wait(kNetStartPauseMs)) return;
        net_->SendNetCommand(kNetCommandRange, range);
    }
}

// ------------------------------------------------------------------ the device worker

void CaptureSession::Post(std::function<void()> command) {
    std::lock_guard<std::mutex> g(workLock_);
    if (workQuit_) return;
    work_.push_back(std::move(command));
    ++workPosted_;
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { WorkerLoop(); });
        } catch (const std::system_error&) {
            work_.clear();
            workDone_ = workPosted_;
            workCond_.notify_all();
            return;
        }
    }
    workCond_.notify_all();
}

void CaptureSession::WorkerLoop() {
    std::unique_lock<std::mutex> g(workLock_);
    for (;;) {
        // Held while a camera object is being made: the record is written
        // when the window's thread takes the object over.
        workCond_.wait(g, [this] { return workQuit_ || (!work_.empty() && !workHeld_); });
        if (workQuit_) break;
        std::function<void()> command = std::move(work_.front());
        work_.pop_front();
        workBusy_ = true;
        g.unlock();
        {
            // Every command gives up at one limit, and at once when the
            // session goes.
            const pyr::DeviceCallLimit limit(kCameraCallLimitMs, &workStop_);
            command();
        }
        g.lock();
        workBusy_ = false;
        ++workDone_;
        workCond_.notify_all();
    }
}

bool CaptureSession::WaitForEarlierCommands() {
    std::unique_lock<std::mutex> g(workLock_);
    workCond_.wait(g, [this] { return workDone_ >= startAfterWork_ || workQuit_ || run_.load() == 0; });
    return run_.load() != 0;
}

void CaptureSession::WakeWorkWaiters() {
    { std::lock_guard<std::mutex> g(workLock_); }
    workCond_.notify_all();
}

bool CaptureSession::WaitDeviceWorkerIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(workLock_);
    return workCond_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return work_.empty() && !workBusy_; });
}

void CaptureSession::StopWorker() {
    {
        std::lock_guard<std::mutex> g(workLock_);
        workQuit_ = true;
        workDone_ += work_.size();
        work_.clear();
    }
    workStop_.Set();
    // A command waiting on the data link ends with the link's stop.
    if (NetLink* data = net_->DataLink()) data->SetStopEvent();
    workCond_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void CaptureSession::CaptureLoop() {
    int recordOpen = 0;
    std::string recordPath;
    if (RecordingSink* sink = recordingSink_.load(); sink && sink->RecordingFlag()) {
        recordOpen = sink->RecordingFlag();
        recordPath = sink->RecordingPath();
        sink->OpenRecording(recordOpen, recordPath);
    }
    netFailures_ = 0;
    rateStart_ = kNeverTick;
    rateFrames_ = 0;
    internalTRead_ = false;
    const bool usb = HasUsbCamera();
    const bool lan = IsLanType();
    const bool net = IsNetType();
    const bool microNuc = camera_.Type >= 10 && camera_.Type <= 13;
    uint64_t lanQuietFrom = Now();
    lost_ = false;
    // A USB window that had the camera's frames in this run lets the camera
    // go while it tries to reach it again.
    const uint64_t framesBefore = framesProcessed_.load();
    auto hadFrames = [&] { return framesProcessed_.load() != framesBefore; };

    while (run_.load() != 0) {
        const int requested = requestedPeriod_.exchange(-1);
        if (requested >= 0) pacer_.SetPeriod(requested);
        if (restartRate_.exchange(false)) {
            pacer_.Restart();
            rateState_.store(pacer_.State());
        }
        // The pace ends early when the capture is stopped.
        if (stopEvent_.Wait(pacer_.NextSleepMs())) continue;
        if (run_.load() == 0) break;
        // The settings a frame is processed with: those in force when it arrived.
        std::shared_ptr<const CaptureSnapshot> snap;

        // The frame's tick: for a USB frame the moment the NUC pause was tested.
        uint64_t now = 0;
        if (startPending_.load()) {
            if (usb) {
                // The start of the window's capture: the camera's stream.
                const bool started = StartUsbStream();
                startPending_.store(false);
                StartAttemptEnded(started);
                if (!started && !ReconnectUsb(hadFrames())) break;
            } else {
                // A network camera: its connection, tried again until the
                // camera takes it or the capture stops; first what the
                // worker was asked before the start (the mode command of the
                // last stop, on its own connection) goes out.
                if (!WaitForEarlierCommands()) break;
                const bool connected = ConnectNetwork();
                StartAttemptEnded(connected);
                if (connected) {
                    startPending_.store(false);
                    // The start commands (with their pause between them) go
                    // out from the device worker: frames are taken meanwhile.
                    Post([this] { SendNetStartCommands(false); });
                } else if (!ReconnectPause()) {
                    break;
                }
            }
            continue;
        }
        if (usb) {
            const int stat = device_.GetPreviewStat();
            if (stat == kWaitFailed) {
                // The camera stopped answering (its stream broke, or no frame
                // came within the camera layer's wait): start it afresh.
                if (!ReconnectUsb(hadFrames())) break;
                continue;
            }
            if (stat != kWaitFrame) {
                IdleRate(Now());
                continue;
            }
            if (!TakeFrameTick(&now)) {
                FrameReceived(now);
                if (microNuc) ReadUsbFrame(scratch_);
                continue;
            }
            FrameReceived(now);
            snap = Snapshot();
            // Averaging changed in the settings: a fresh ring.
            processor_.SetAveraging(snap->Capture.AverageFlg != 0, snap->Capture.AverageCount);
            if (processor_.Take([this](ImageBuffer& b) { return ReadUsbFrame(b); }) != 0) continue;
        } else if (lan) {
            // A frame that did not arrive whole is never shown or recorded.
            if (net_->LanCapturePass() != NetCameraLinks::PassResult::Frame) {
                const uint64_t t = Now();
                IdleRate(t);
                // A connection that ended, or a camera silent for too long, is
                // connected again (a camera that restarted needs its start
                // command on a new connection).
                const pyr::NetResult why = net_->LastLanResult();
                const bool broken = !net_->IsLanConnected() || why == pyr::NetResult::Closed ||
                                    why == pyr::NetResult::Failed;
                const uint64_t quiet = std::max(lastFrame_.load(), lanQuietFrom);
                if (broken || t - std::min(t, quiet) >= kNotAnsweringMs) {
                    lost_ = true;
                    if (!ReconnectPause()) break;
                    if (net_->ReconnectLan() == 1) reconnects_.fetch_add(1);
                    lanQuietFrom = Now();  // silence is measured again from the new connection
                }
                continue;
            }
            FrameReceived(Now());
        } else if (net) {
            const NetCameraLinks::PassResult r = net_->NetCapturePass(&netFailures_);
            if (r != NetCameraLinks::PassResult::Frame) {
                const uint64_t t = Now();
                IdleRate(t);
                if (t - std::min(t, lastFrame_.load()) >= kNotAnsweringMs) lost_ = true;
                continue;
            }
            FrameReceived(Now());
        } else {
            continue;  // no camera: pacing only
        }

        if (!usb) {
            now = Now();
            snap = Snapshot();
        }
        const CaptureSnapshot& s = *snap;
        PublishFrame(now, ApplyFilters(s));
        const CapturedFrame frame = WorkFrame(now);
        if (TriggerPictureSink* t = triggerSink_.load(); t && s.SaveOnTrigger && net_->TriggerMode())
            t->SaveTriggerFrame(frame);
        FeedRecording(&recordOpen, &recordPath, frame);
        MeasureRate(now, s.Capture.Fps);
        TemperatureStep(now, s, recordOpen);
    }

    if (recordOpen == 1) {
        if (RecordingSink* sink = recordingSink_.load()) sink->CloseRecording();
    }
}

int CaptureSession::RenderFrame(uint64_t now) {
    renderedGeneration_ = rawGeneration_;
    const int r = renderer_.RenderFrame(RawFrame(), table_, colorState_, Snapshot()->Counter, now);
    objectCount_.store(renderer_.Result().Count);
    return r;
}
