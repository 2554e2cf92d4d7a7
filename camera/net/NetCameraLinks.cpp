/*
 * Drives the network cameras in two designs that share a frame buffer, a scratch buffer and a
 * capture stop event. The streaming design keeps one TCP stream socket behind lanLock_ in a
 * shared_ptr, reads fixed-size frames off it and opens a short-lived socket on the command port
 * for each command. The message design keeps two NetLink objects, commandLink_ under frameLock_
 * for frame requests and dataLink_ under dataLock_ for commands and temperature, and exchanges
 * length-prefixed messages on them. StopNetCapture cancels waits in both designs. PrepareCapture
 * or MakeNetLinks must clear that stop before the next capture, otherwise every wait ends at once.
 */
#include "camera/net/NetCameraLinks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each part is cut to its low 8 bits; no range check is made.
uint32_t AddressOf(int a, int b, int c, int d) {
    return pyr::Ipv4(uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d));
}

std::string AddressText(int a, int b, int c, int d) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a, b, c, d);
    return text;
}

} // namespace

// The scratch buffer holds one whole frame, so a frame with no usable destination, a skipped
// remnant or a dropped NUC frame can still be read in full and keep the stream in step.
NetCameraLinks::NetCameraLinks() : scratch_(kNetFrameBytes) {}

NetCameraLinks::~NetCameraLinks() {
    CloseLan();
    ReleaseNetLinks();
}

void NetCameraLinks::SetFrameBuffer(uint8_t* raw, size_t bytes) {
    frame_.store(raw);
    frameBytes_.store(bytes);
}

void NetCameraLinks::SetPrepareBuffers(std::function<bool()> prepare) { prepare_ = std::move(prepare); }

// A nucTime_ of 0 means no NUC is recorded; otherwise frames are dropped until kNetNucDropMs have
// passed since that tick.
bool NetCameraLinks::NucDropActive() const {
    const uint64_t nuc = nucTime_.load();
    return nuc != 0 && pyr::TickCount64() - nuc < kNetNucDropMs;
}

// A null buffer, or one shorter than a frame, sends the data to scratch and marks the frame
// unusable, so callers report no frame but the bytes are still consumed.
uint8_t* NetCameraLinks::FrameDestination(bool* usable) {
    uint8_t* raw = frame_.load();
    *usable = raw != nullptr && frameBytes_.load() >= kNetFrameBytes;
    return *usable ? raw : scratch_.data();
}

float NetCameraLinks::LanAnswerCelsius(uint8_t byte0, uint8_t byte1) {
    return float(2 * int(byte0) + ((byte1 & 0x80) ? 1 : 0)) * 0.5f;
}

// captureStop_ is passed to every streaming wait, and the links carry their own stop events, so
// one call cancels the waits of both designs.
void NetCameraLinks::StopNetCapture() {
    captureStop_.Set();
    if (commandLink_) commandLink_->SetStopEvent();
    if (dataLink_) dataLink_->SetStopEvent();
}

void NetCameraLinks::PrepareCapture() { captureStop_.Reset(); }

void NetCameraLinks::CaptureEnded() {
    if (dataLink_) dataLink_->ResetStopEvent();
}

// ------------------------------------------------------- streaming design

std::shared_ptr<pyr::TcpSocket> NetCameraLinks::LanSocket() const {
    // A copy of the shared_ptr is returned so a receive in progress keeps its socket alive even
    // when another thread drops it meanwhile.
    std::lock_guard<std::mutex> g(lanLock_);
    return lanSocket_;
}

pyr::Ipv4Endpoint NetCameraLinks::LanAddress() const {
    std::lock_guard<std::mutex> g(lanLock_);
    return lanAddress_;
}

// The pointer is taken under the lock, but Shutdown runs after the lock is released, so no network
// call happens while lanLock_ is held.
void NetCameraLinks::DropLanSocket() {
    std::shared_ptr<pyr::TcpSocket> old;
    {
        std::lock_guard<std::mutex> g(lanLock_);
        old.swap(lanSocket_);
    }
    // A receive under way on another thread ends as a closed connection; the
    // descriptor goes with the last holder.
    if (old) old->Shutdown();
}

void NetCameraLinks::CloseLan() {
    DropLanSocket();
    // lanState_ is -1 while no stream is open and 0 after OpenLanStream succeeds.
    lanState_.store(-1);
}

// Returns 1 on success and 0 on any failure. The stop check after the start command keeps a stop
// that arrived during the connect from installing a socket.
int NetCameraLinks::OpenLanStream(const pyr::Ipv4Endpoint& to, pyr::Event* stop) {
    // Probe first, with its own time limit, on a connection that is not kept.
    {
        pyr::TcpSocket probe;
        if (!probe.Create() || probe.Connect(to, kLanProbeTimeoutMs, stop) != pyr::NetResult::Ok) return 0;
    }

    auto s = std::make_shared<pyr::TcpSocket>();
    if (!s->Create()) return 0;
    if (s->Connect(to, kLanConnectTimeoutMs, stop) != pyr::NetResult::Ok) return 0;
    if (s->WaitWritable(kLanWritableTimeoutMs, stop) == pyr::NetResult::Ok &&
        s->SendAll(kLanStartCommand, sizeof kLanStartCommand, kLanWritableTimeoutMs, stop) != pyr::NetResult::Ok)
        return 0;
    if (stop && stop->IsSet()) return 0;
    {
        std::lock_guard<std::mutex> g(lanLock_);
        lanSocket_ = std::move(s);
        lanAddress_ = to;
    }
    lanState_.store(0);
    lastLan_.store(pyr::NetResult::Ok);
    return 1;
}

int NetCameraLinks::ConnectLan(int ip1, int ip2, int ip3, int ip4) {
    PrepareCapture();
    return StartLan(ip1, ip2, ip3, ip4);
}

int NetCameraLinks::StartLan(int ip1, int ip2, int ip3, int ip4) {
    // Any open stream is closed first, and lanSkip_ is cleared because a new connection starts at
    // a frame boundary.
    if (lanState_.load() == 0) CloseLan();
    lanSkip_ = 0;
    return OpenLanStream({AddressOf(ip1, ip2, ip3, ip4), kLanStreamPort}, &captureStop_);
}

int NetCameraLinks::ReconnectLan() {
    const pyr::Ipv4Endpoint to = LanAddress();
    CloseLan();
    lanSkip_ = 0;
    if (to.address == 0) return 0;  // never connected: no address to go back to
    return OpenLanStream(to, &captureStop_);
}

// The socket is dropped only while it is still the installed one, and the comparison is made under
// the lock, so a failure on an old socket cannot close the stream that a newer start installed;
// the return is false in that case.
bool NetCameraLinks::DropLanSocketIf(const std::shared_ptr<pyr::TcpSocket>& s) {
    {
        std::lock_guard<std::mutex> g(lanLock_);
        if (!s || lanSocket_ != s) return false;
        lanSocket_.reset();
    }
    s->Shutdown();
    lanState_.store(-1);
    return true;
}

int NetCameraLinks::SendLanMode(int on, pyr::Event* stop) {
    const std::shared_ptr<pyr::TcpSocket> s = LanSocket();
    if (!s) return 0;
    // The mode message is one mode byte followed by five zero bytes.
    const uint8_t cmd[kLanModeBytes] = {on ? kLanModeOn : kLanModeOff, 0, 0, 0, 0, 0};
    if (s->WaitWritable(kLanWritableTimeoutMs, stop) == pyr::NetResult::Ok &&
        s->SendAll(cmd, sizeof cmd, kLanWritableTimeoutMs, stop) == pyr::NetResult::Ok) {
        triggerMode_.store(on);
        return 1;
    }
    // The connection is out of step with the camera (or takes nothing): it
    // goes, unless a new start has replaced it meanwhile.
    DropLanSocketIf(s);
    return 0;
}

void NetCameraLinks::CloseLanWithModeOff() {
    if (const std::shared_ptr<pyr::TcpSocket> s = LanSocket()) {
        const uint8_t cmd[kLanModeBytes] = {kLanModeOff, 0, 0, 0, 0, 0};
        // Mode off is tried once before closing; triggerMode_ is cleared only when that send
        // succeeds.
        if (s->SendAll(cmd, sizeof cmd, 0) == pyr::NetResult::Ok) triggerMode_.store(0);
    }
    CloseLan();
}

int NetCameraLinks::ReceiveLanFrame() {
    const std::shared_ptr<pyr::TcpSocket> s = LanSocket();
    if (!s) {
        lastLan_.store(pyr::NetResult::Failed);
        return 0;
    }
    // The rest of a frame that broke off is skipped first, so every frame
    // that is delivered starts at a frame boundary of the stream.
    while (lanSkip_ > 0) {
        size_t got = 0;
        const pyr::NetResult r =
            s->RecvAll(scratch_.data(), std::min(lanSkip_, scratch_.size()), recvWaitMs_.load(), &captureStop_, &got);
        // Bytes taken before a failure still count, so the next call skips only what is left.
        lanSkip_ -= got;
        if (r != pyr::NetResult::Ok) {
            lastLan_.store(r);
            return 0;
        }
    }
    bool usable = false;
    uint8_t* dest = FrameDestination(&usable);
    size_t got = 0;
    const pyr::NetResult r = s->RecvAll(dest, kNetFrameBytes, recvWaitMs_.load(), &captureStop_, &got);
    lastLan_.store(r);
    if (r != pyr::NetResult::Ok) {
        // A frame that breaks off after got bytes leaves kNetFrameBytes - got to skip; after 1000
        // bytes, for example, the next call first discards the remaining kNetFrameBytes - 1000.
        lanSkip_ = kNetFrameBytes - got;
        return 0;
    }
    // A frame read into scratch counts as not delivered.
    return usable ? 1 : 0;
}

// Returns 1 when connected, -3 when the socket cannot be created and -4 with no known address or a
// failed connect; the command port is reached at the stream's address.
int NetCameraLinks::OpenLanCommandSocket(pyr::TcpSocket* s, pyr::Event* stop) {
    const pyr::Ipv4Endpoint lan = LanAddress();
    if (lan.address == 0) return -4;  // never connected: no camera address yet
    if (!s->Create()) return -3;
    if (s->Connect({lan.address, kLanCommandPort}, kLanConnectTimeoutMs, stop) != pyr::NetResult::Ok) {
        s->Close();
        return -4;
    }
    return 1;
}

int NetCameraLinks::SendLanCommand(int code, int value, pyr::Event* stop) {
    pyr::TcpSocket s;
    const int open = OpenLanCommandSocket(&s, stop);
    if (open != 1) return open;
    if (s.WaitWritable(kLanWritableTimeoutMs, stop) == pyr::NetResult::Ok) {
        // The value goes big-endian into two bytes: 300 is sent as 0x01, 0x2C.
        const uint8_t cmd[kLanCommandBytes] = {kLanCommandTag, uint8_t(code), uint8_t(value >> 8), uint8_t(value), 0, 0};
        if (s.SendAll(cmd, sizeof cmd, kLanWritableTimeoutMs, stop) != pyr::NetResult::Ok) return 0;
    }
    return 1;
}

// Returns the open code when the socket cannot open, 4 when the query cannot be sent, 0 when no
// answer comes and 1 with *temperature set.
int NetCameraLinks::QueryLanSensor(float* temperature) {
    pyr::TcpSocket s;
    const int open = OpenLanCommandSocket(&s, &captureStop_);
    if (open != 1) {
        lastLan_.store(pyr::NetResult::Failed);
        return open;
    }
    pyr::NetResult r = s.WaitWritable(kLanWritableTimeoutMs, &captureStop_);
    if (r == pyr::NetResult::Ok)
        r = s.SendAll(kLanQueryCommand, sizeof kLanQueryCommand, kLanWritableTimeoutMs, &captureStop_);
    if (r != pyr::NetResult::Ok) {
        lastLan_.store(r);
        return 4;
    }
    // The answer is only looked at, never taken; the connection closes next.
    // A camera that does not answer within one receive wait, or closes
    // without answering, fails the query.
    uint8_t answer[kLanAnswerBytes] = {};
    size_t got = 0;
    r = s.Peek(answer, sizeof answer, recvWaitMs_.load(), &captureStop_, &got);
    lastLan_.store(r);
    if (r != pyr::NetResult::Ok || got == 0) return 0;
    if (temperature) *temperature = LanAnswerCelsius(answer[0], answer[1]);
    return 1;
}

int NetCameraLinks::GetLanTemperature(float* temperature) {
    if (!temperature) return 0;
    // The results of the send and the query are not passed on; *temperature is written only when
    // the query gets an answer.
    SendLanCommand(kNetCommandSensor, 1, &captureStop_);
    QueryLanSensor(temperature);
    return 1;
}

NetCameraLinks::PassResult NetCameraLinks::LanCapturePass() {
    // While the NUC window lasts, no receive is made at all.
    if (NucDropActive()) return PassResult::NoFrame;
    return ReceiveLanFrame() ? PassResult::Frame : PassResult::NoFrame;
}

// --------------------------------------------------------- message design

bool NetCameraLinks::HasNetLinks() const { return commandLink_ && dataLink_; }

// The stop events are set before the locks are taken, so a receive blocked inside RequestNetFrame
// or a command call can end and release its lock. scoped_lock takes both locks without the risk of
// an ordering deadlock.
void NetCameraLinks::ReleaseNetLinks() {
    if (commandLink_) commandLink_->SetStopEvent();
    if (dataLink_) dataLink_->SetStopEvent();
    std::scoped_lock g(frameLock_, dataLock_);
    commandLink_.reset();
    dataLink_.reset();
}

bool NetCameraLinks::ConnectNet(int ip1, int ip2, int ip3, int ip4) {
    MakeNetLinks(ip1, ip2, ip3, ip4);
    if (ConnectNetLinks()) return true;
    // Both links stay allocated after a failure, but their stop events are left set.
    commandLink_->SetStopEvent();
    dataLink_->SetStopEvent();
    return false;
}

void NetCameraLinks::MakeNetLinks(int ip1, int ip2, int ip3, int ip4) {
    ReleaseNetLinks();
    captureStop_.Reset();
    const std::string address = AddressText(ip1, ip2, ip3, ip4);
    std::scoped_lock g(frameLock_, dataLock_);
    commandLink_ = std::make_unique<NetLink>(address.c_str(), kLanCommandPort, recvWaitMs_.load());
    dataLink_ = std::make_unique<NetLink>(address.c_str(), kLanCommandPort, recvWaitMs_.load());
    commandLink_->ResetStopEvent();
    dataLink_->ResetStopEvent();
}

// Each link connects under its own lock, the command link first. Once both connect, the prepare_
// callback decides the result, and without a callback it is true.
bool NetCameraLinks::ConnectNetLinks() {
    if (!HasNetLinks()) return false;
    bool connected;
    {
        std::lock_guard<std::mutex> g(frameLock_);
        connected = commandLink_->Connect();
    }
    if (connected) {
        std::lock_guard<std::mutex> g(dataLock_);
        connected = dataLink_->Connect();
    }
    if (connected) return prepare_ ? prepare_() : true;
    // Neither stays half connected: the next try connects both afresh.
    {
        std::lock_guard<std::mutex> g(frameLock_);
        commandLink_->Close();
    }
    std::lock_guard<std::mutex> g(dataLock_);
    dataLink_->Close();
    return false;
}

// Returns 0 for a usable frame, -1 when the header exchange fails or is too short, -2 when the
// length is too large, a row fails or the buffer is unusable, and -3 with no link or no
// connection. lastDropped_ is written under frameLock_, which NetCapturePass takes to read it.
int NetCameraLinks::RequestNetFrame() {
    std::lock_guard<std::mutex> g(frameLock_);
    NetLink* link = commandLink_.get();
    if (!link) return -3;
    // Within 1000 ms after a NUC the frame is received and thrown away.
    const bool drop = NucDropActive();
    bool usable = true;
    uint8_t* dest = drop ? scratch_.data() : FrameDestination(&usable);
    lastDropped_ = drop;
    if (!link->Connect()) return -3;

    uint8_t request[kNetHeaderBytes] = {};
    // The request is a header-sized message: its own length, big-endian in bytes 0 to 3, and the
    // frame type in byte 4.
    NetLink::WriteU32BE(request, kNetHeaderBytes);
    request[4] = kNetTypeFrame;
    uint8_t header[kNetHeaderBytes] = {};
    if (!link->SendAll(request, sizeof request) || !link->RecvAll(header, sizeof header)) return -1;
    const uint32_t length = NetLink::ReadU32BE(header);
    if (length <= kNetHeaderBytes) return -1;
    // The peer is not trusted: an answer longer than one frame is refused
    // before anything is read into the buffer.
    if (length > kNetMaxFrameMessage) return -2;
    // Rows are read one at a time into place, row r starting at r x kNetFrameRowBytes.
    for (int row = 0; row < kNetFrameHeight; ++row) {
        if (!link->RecvAll(dest + size_t(row) * kNetFrameRowBytes, kNetFrameRowBytes)) return -2;
    }
    return usable ? 0 : -2;
}

bool NetCameraLinks::SendNetCommand(int code, int value) {
    std::lock_guard<std::mutex> g(dataLock_);
    NetLink* link = dataLink_.get();
    if (!link) return false;
    uint8_t msg[kNetCommandBytes] = {};
    // The command message holds the length big-endian, the type in byte 4, the code in byte 5 and
    // the value big-endian in bytes 6 and 7.
    NetLink::WriteU32BE(msg, kNetCommandBytes);
    msg[4] = kNetTypeCommand;
    msg[5] = uint8_t(code);
    msg[6] = uint8_t(value >> 8);
    msg[7] = uint8_t(value);
    if (!link->Connect()) return false;
    if (!link->SendAll(msg, sizeof msg)) {
        link->Close();  // the next command connects afresh
        return false;
    }
    return true;
}

uint16_t NetCameraLinks::GetNetTemperature() {
    std::lock_guard<std::mutex> g(dataLock_);
    NetLink* link = dataLink_.get();
    if (!link) return 0;
    if (!link->Connect()) return kNetTemperatureFailed;
    uint8_t msg[kNetTemperatureBytes] = {};
    NetLink::WriteU32BE(msg, kNetTemperatureBytes);
    msg[4] = kNetTypeTemperature;
    uint8_t answer[kNetTemperatureBytes] = {};
    if (!link->SendAll(msg, sizeof msg) || !link->RecvAll(answer, sizeof answer)) {
        link->Close();  // out of step with the camera: start afresh next time
        return kNetTemperatureFailed;
    }
    // The reading is taken little-endian from bytes 9 and 10: 0x34, 0x12 gives 0x1234.
    return uint16_t(answer[9] | (answer[10] << 8));
}

NetCameraLinks::PassResult NetCameraLinks::NetCapturePass(int* failures) {
    // A success clears the failure count; the dropped flag is read under the same lock that
    // RequestNetFrame wrote it under.
    if (RequestNetFrame() == 0) {
        *failures = 0;
        std::lock_guard<std::mutex> g(frameLock_);
        return lastDropped_ ? PassResult::NoFrame : PassResult::Frame;
    }
    // A camera that keeps failing is not answering: keep trying, less often.
    const uint32_t pause = ++*failures >= kNetMaxFailures ? kNetRetryPauseMs : kNetReconnectPauseMs;
    {
        std::lock_guard<std::mutex> g(frameLock_);
        if (!commandLink_) return PassResult::NoFrame;
        commandLink_->SetStopEvent();
        commandLink_->Close();
    }
    // The pause ends early when the capture is being stopped; the link then
    // keeps its stop event set.
    if (captureStop_.Wait(pause)) return PassResult::NoFrame;
    std::lock_guard<std::mutex> g(frameLock_);
    // The link may have been released while the lock was free, so it is checked again.
    if (!commandLink_) return PassResult::NoFrame;
    commandLink_->ResetStopEvent();
    // A stop that came between the pause and the reset must not be lost.
    if (captureStop_.IsSet()) {
        commandLink_->SetStopEvent();
        return PassResult::NoFrame;
    }
    // The reconnect result is ignored; every failure path reports no frame, and the next pass
    // requests again.
    commandLink_->Connect();
    return PassResult::NoFrame;
}
