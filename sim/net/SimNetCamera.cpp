/*
 * Simulates a network camera on a loopback address in one of two designs: a streaming design with
 * a frame port and a command port, and a message design that takes length-prefixed requests on the
 * command port alone. Start opens the listeners and one accept thread per port; each accepted
 * connection gets its own thread running Serve, which picks the handler by design and port. Every
 * block a client sends is recorded under recLock_ for tests to read and wait on. The atomic fault,
 * frame-rate and temperature settings are read at each use, so changing them alters answers on
 * live connections. Stop sets stop_, which ends every wait, and joins every thread.
 */
#include "sim/net/SimNetCamera.h"

#include "sim/SimFacts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace {

// Longest message the message design ever sends to a camera.
constexpr uint32_t kMaxRequestBytes = 64;
// Each wait for room to send a frame; between them a streaming connection
// takes the mode commands that came.
constexpr uint32_t kSendSliceMs = 100;

} // namespace

SimNetCamera::SimNetCamera(SimNetDesign design, std::string address)
    : design_(design), address_(std::move(address)) {}

SimNetCamera::~SimNetCamera() { Stop(); }

uint16_t SimNetCamera::Pixel(int x, int y, uint32_t n) {
    // Pixel (0, 0) carries the low 16 bits of the frame number; the rest is a 14-bit pattern, e.g.
    // (1, 2) in frame 1 is 3 + 10 + 11 = 24.
    if (x == 0 && y == 0) return uint16_t(n);
    return uint16_t((uint32_t(x) * 3u + uint32_t(y) * 5u + n * 11u) & 0x3FFFu);
}

void SimNetCamera::FillFrame(uint8_t* frame, uint32_t n) {
    for (int y = 0; y < pyrsim::SimNet::kFrameHeight; ++y) {
        for (int x = 0; x < pyrsim::SimNet::kFrameWidth; ++x) {
            const uint16_t v = Pixel(x, y, n);
            // Pixels go row after row, two bytes each, low byte first, filling kFrameBytes.
            uint8_t* p = frame + (size_t(y) * pyrsim::SimNet::kFrameWidth + size_t(x)) * 2;
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        }
    }
}

void SimNetCamera::UseScene(const pyrsim::SceneOptions& options) {
    std::lock_guard<std::mutex> g(sceneLock_);
    // Replacing the scene under sceneLock_ keeps it from changing while a connection thread
    // renders with it.
    scene_ = std::make_unique<pyrsim::SimScene>(options);
}

void SimNetCamera::RenderFrame(uint8_t* frame, uint32_t n) {
    // All connections share one scene and scenePixels_, so the lock covers the whole render and
    // copy.
    std::lock_guard<std::mutex> g(sceneLock_);
    if (!scene_) {
        FillFrame(frame, n);
        return;
    }
    scenePixels_.resize(size_t(pyrsim::SimNet::kFrameWidth) * pyrsim::SimNet::kFrameHeight);
    scene_->Render(n, scenePixels_.data(), pyrsim::SimNet::kFrameWidth, pyrsim::SimNet::kFrameHeight);
    for (size_t i = 0; i < scenePixels_.size(); ++i) {
        frame[2 * i] = uint8_t(scenePixels_[i]);
        frame[2 * i + 1] = uint8_t(scenePixels_[i] >> 8);
    }
}

bool SimNetCamera::Start() {
    // A second Start while running changes nothing and reports success.
    if (running_) return true;
    uint32_t addr = 0;
    // Only 127.x.x.x addresses are taken; any other address fails with EINVAL before a listener
    // opens.
    if (!pyr::ParseIpv4(address_, &addr) || (addr >> 24) != 127) {
        lastError_ = EINVAL;
        return false;
    }
    // Clearing stop_ lets a camera that was stopped start again.
    stop_.Reset();
    if (design_ == SimNetDesign::Streaming && !streamListener_.Listen({addr, pyrsim::SimNet::kStreamPort})) {
        lastError_ = streamListener_.LastError();
        return false;
    }
    if (!commandListener_.Listen({addr, pyrsim::SimNet::kCommandPort})) {
        lastError_ = commandListener_.LastError();
        // If the command port cannot open, the stream listener opened above is closed again so a
        // failed Start leaves no port listening.
        streamListener_.Close();
        return false;
    }
    // The message design opens no stream listener, so it runs a single accept thread.
    if (streamListener_.IsOpen())
        acceptors_.emplace_back([this] { AcceptLoop(&streamListener_, pyrsim::SimNet::kStreamPort); });
    acceptors_.emplace_back([this] { AcceptLoop(&commandListener_, pyrsim::SimNet::kCommandPort); });
    running_ = true;
    return true;
}

void SimNetCamera::Stop() {
    stop_.Set();
    // stop_ is set first so the accept and connection waits end; the acceptors are joined before
    // connections_ is taken, so no connection can be added after the swap.
    for (std::thread& t : acceptors_) t.join();
    acceptors_.clear();
    streamListener_.Close();
    commandListener_.Close();
    std::vector<Connection> conns;
    {
        std::lock_guard<std::mutex> g(connLock_);
        // The threads are joined after connLock_ is released, so LiveConnections never waits on a
        // finishing connection.
        conns.swap(connections_);
    }
    for (Connection& c : conns) c.thread.join();
    // Stop from the destructor also runs for a camera that never started; it then joins nothing.
    running_ = false;
}

std::unique_ptr<SimNetCamera> SimNetCamera::StartOnFreeLoopback(SimNetDesign design) {
    // The whole loopback network but 127.0.0.0, 127.0.0.1 and 127.255.255.255,
    // from a start mixed from the process, the call and the clock: test
    // programs of several users run side by side, and one that checks that
    // an address it gave up is dead must not find another's camera there.
    constexpr uint32_t kFirstHost = 2, kHosts = 0xFFFFFEu - kFirstHost + 1;
    static std::atomic<uint64_t> calls{0};
    // The call counter makes two calls in the same process and clock tick differ; the shifts and
    // multiplies spread those bits so nearby inputs start far apart.
    uint64_t x = (uint64_t(::getpid()) << 32) ^ (calls++ * 0x9E3779B97F4A7C15ull) ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    const uint32_t first = uint32_t(x % kHosts);
    // At most 250 consecutive addresses are tried, wrapping from the top back to host 2; null when
    // none starts.
    for (uint32_t i = 0; i < 250; ++i) {
        const uint32_t host = kFirstHost + (first + i) % kHosts;
        auto cam = std::make_unique<SimNetCamera>(design, pyr::FormatIpv4(pyr::Ipv4(127, 0, 0, 0) | host));
        if (cam->Start()) return cam;
    }
    return nullptr;
}

// ------------------------------------------------------------------ records

void SimNetCamera::Record(uint16_t port, int connection, const uint8_t* data, size_t len) {
    {
        std::lock_guard<std::mutex> g(recLock_);
        received_.push_back({port, connection, std::vector<uint8_t>(data, data + len)});
    }
    // Waiters are woken after the lock is released, once per record.
    recCond_.notify_all();
}

std::vector<SimNetReceived> SimNetCamera::Received() const {
    std::lock_guard<std::mutex> g(recLock_);
    // Returns a copy, so the caller reads it without holding the lock.
    return received_;
}

bool SimNetCamera::WaitForReceived(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> g(recLock_);
    // Counts every record held, including ones from before the call, so ClearReceived first to
    // wait for new ones; false on timeout.
    return recCond_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return received_.size() >= count; });
}

void SimNetCamera::ClearReceived() {
    std::lock_guard<std::mutex> g(recLock_);
    received_.clear();
}

size_t SimNetCamera::LiveConnections() const {
    std::lock_guard<std::mutex> g(connLock_);
    size_t n = 0;
    // Finished connections stay in the list until the next accept reaps them, but their done flag
    // keeps them out of this count.
    for (const Connection& c : connections_) n += c.done->load() ? 0 : 1;
    return n;
}

int SimNetCamera::Accepted(uint16_t port) const {
    // Any port other than the stream port answers the command port's count.
    return port == pyrsim::SimNet::kStreamPort ? acceptedStream_.load() : acceptedCommand_.load();
}

// --------------------------------------------------------------- plumbing

void SimNetCamera::AcceptLoop(pyr::TcpListener* listener, uint16_t port) {
    for (;;) {
        pyr::TcpSocket sock;
        const pyr::NetResult r = listener->Accept(&sock, pyr::kInfinite, &stop_);
        // Accept waits without a timeout; setting stop_ is what ends it.
        if (r != pyr::NetResult::Ok) return;  // stopped, or the listener broke
        (port == pyrsim::SimNet::kStreamPort ? acceptedStream_ : acceptedCommand_)++;
        // Connection numbers are shared by both ports and start at 1; SendWhole relies on that,
        // since 0 there means no mode commands.
        const int connection = ++acceptedAll_;
        std::lock_guard<std::mutex> g(connLock_);
        // Threads of connections that ended are joined here, so a long-running
        // camera does not collect them.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // A thread per connection, but never more than the limit: a peer
        // that opens connections without end cannot exhaust the process.
        if (connections_.size() >= kSimNetMaxConnections) {
            refused_++;
            // A refused connection is closed at once without being recorded or served.
            sock.Close();
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The socket moves into the thread; done is set only after Serve returns, so the reaping
        // above joins only threads that have finished.
        connections_.push_back({std::thread([this, s = std::move(sock), port, connection, done]() mutable {
                                    Serve(std::move(s), port, connection);
                                    done->store(true);
                                }),
                                done});
    }
}

void SimNetCamera::Serve(pyr::TcpSocket sock, uint16_t port, int connection) {
    if (design_ == SimNetDesign::Message)
        ServeMessages(sock, connection);
    else if (port == pyrsim::SimNet::kStreamPort)
        ServeStream(sock, connection);
    else
        ServeLanCommand(sock, connection);
}

bool SimNetCamera::SendWhole(pyr::TcpSocket& sock, const void* data, size_t len, int modeConnection) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    // Each slice waits kSendSliceMs; on a timeout the loop resumes from the bytes already sent,
    // and with modeConnection 0 it simply waits again.
    while (sent < len) {
        size_t done = 0;
        const pyr::NetResult r = sock.SendAll(p + sent, len - sent, kSendSliceMs, &stop_, &done);
        sent += done;
        if (r == pyr::NetResult::Ok) return true;
        if (r != pyr::NetResult::TimedOut) return false;
        // A client that reads no frames still sends mode commands.
        if (modeConnection > 0 && !TakeWaitingModeCommands(sock, modeConnection)) return false;
    }
    // Only reached for a zero-length send.
    return true;
}

bool SimNetCamera::ReadModeCommand(pyr::TcpSocket& sock, int connection) {
    uint8_t cmd[pyrsim::SimNet::kModeBytes];
    // A mode command must arrive whole, with no gap of 1 s; it is recorded under the stream port.
    if (!ReadWhole(sock, cmd, sizeof cmd, 1000)) return false;
    Record(pyrsim::SimNet::kStreamPort, connection, cmd, sizeof cmd);
    return true;
}

bool SimNetCamera::TakeWaitingModeCommands(pyr::TcpSocket& sock, int connection) {
    for (;;) {
        // A zero timeout polls, so the loop takes only commands already waiting; it returns true
        // once none remain and false on stop, error or a partial command.
        const pyr::NetResult r = sock.WaitReadable(0, &stop_);
        if (r == pyr::NetResult::TimedOut) return true;
        if (r != pyr::NetResult::Ok) return false;
        if (!ReadModeCommand(sock, connection)) return false;
    }
}

bool SimNetCamera::ReadWhole(pyr::TcpSocket& sock, void* data, size_t len, uint32_t idleMs) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    uint64_t idleSince = pyr::TickCount64();
    while (got < len) {
        size_t done = 0;
        // The idle timer restarts whenever bytes come, so a slow sender is never cut off;
        // kInfinite waits until stop or an error, and idleMs 1000 fails after 1 s without a byte.
        const pyr::NetResult r = sock.RecvAll(p + got, len - got, 200, &stop_, &done);
        got += done;
        if (r == pyr::NetResult::Ok) return true;
        if (r != pyr::NetResult::TimedOut) return false;
        if (done > 0) idleSince = pyr::TickCount64();
        if (idleMs != pyr::kInfinite && pyr::TickCount64() - idleSince >= idleMs) return false;
    }
    return true;
}

void SimNetCamera::HoldUntilClosed(pyr::TcpSocket& sock) {
    uint8_t junk[64];
    for (;;) {
        const pyr::NetResult r = sock.WaitReadable(pyr::kInfinite, &stop_);
        if (r != pyr::NetResult::Ok) return;
        size_t got = 0;
        // Peek learns how many bytes are waiting so RecvAll reads exactly those and does not block
        // for more; the bytes are discarded.
        const pyr::NetResult p = sock.Peek(junk, sizeof junk, 0, &stop_, &got);
        if (p != pyr::NetResult::Ok) return;
        if (sock.RecvAll(junk, got, 1000, &stop_) != pyr::NetResult::Ok) return;
    }
}

bool SimNetCamera::SendFrame(pyr::TcpSocket& sock, uint32_t n, const uint8_t* header, size_t headerBytes,
                             int modeConnection) {
    // Header and frame share one buffer so one SendWhole can send both.
    std::vector<uint8_t> bytes(headerBytes + pyrsim::SimNet::kFrameBytes);
    if (headerBytes) std::memcpy(bytes.data(), header, headerBytes);
    RenderFrame(bytes.data() + headerBytes, n);
    // This fault stays set, so every frame on every connection sends the header and the first
    // breakAfter_ bytes, capped at the frame, then ends the connection; the cut frame still counts
    // as sent.
    if (fault_.load() == SimNetFault::CloseMidFrame) {
        const size_t part = headerBytes + std::min(breakAfter_.load(), pyrsim::SimNet::kFrameBytes);
        SendWhole(sock, bytes.data(), part, modeConnection);
        framesSent_++;
        return false;  // the connection closes
    }
    size_t from = 0;
    SimNetFault pause = SimNetFault::PauseMidFrame;
    // The exchange clears the fault, so exactly one frame across all connections pauses for 2.5 s
    // after the break point; a stop during the pause ends the connection.
    if (fault_.compare_exchange_strong(pause, SimNetFault::None)) {
        from = headerBytes + std::min(breakAfter_.load(), pyrsim::SimNet::kFrameBytes);
        if (!SendWhole(sock, bytes.data(), from, modeConnection)) return false;
        if (stop_.Wait(2500)) return false;
    }
    if (!SendWhole(sock, bytes.data() + from, bytes.size() - from, modeConnection)) return false;
    framesSent_++;
    return true;
}

// ------------------------------------------------------ streaming design

void SimNetCamera::ServeStream(pyr::TcpSocket& sock, int connection) {
    uint8_t start[4];
    // The connect probe closes without a word; a real client sends at once.
    if (!ReadWhole(sock, start, sizeof start, 5000)) return;
    Record(pyrsim::SimNet::kStreamPort, connection, start, sizeof start);
    // The start block is recorded even when it is wrong; a wrong one ends the connection.
    if (std::memcmp(start, pyrsim::SimNet::kStartCommand, sizeof start) != 0) return;

    uint32_t n = 0;
    uint64_t next = pyr::TickCount64();
    while (!stop_.IsSet()) {
        if (fault_.load() != SimNetFault::Stall) {
            // A stall sends no frames and leaves n unchanged while the timing and mode commands go
            // on.
            if (!SendFrame(sock, n++, nullptr, 0, connection)) return;
        }
        // The interval is whole milliseconds: 30 frames per second gives 33 ms.
        next += 1000u / uint32_t(fps_.load());
        // Until the next frame is due, take mode commands.
        for (;;) {
            const uint64_t now = pyr::TickCount64();
            if (now >= next) {
                // After falling more than 1 s behind, the schedule restarts from now instead of
                // sending frames back to back.
                if (now - next > 1000) next = now;  // do not burst after a long block
                break;
            }
            const pyr::NetResult r = sock.WaitReadable(uint32_t(next - now), &stop_);
            // A timeout means the next frame is due.
            if (r == pyr::NetResult::TimedOut) break;
            if (r != pyr::NetResult::Ok) return;
            if (!ReadModeCommand(sock, connection)) return;
        }
    }
}

void SimNetCamera::ServeLanCommand(pyr::TcpSocket& sock, int connection) {
    uint8_t msg[pyrsim::SimNet::kCommandBytes] = {};
    // The first byte decides: the tag reads a six-byte one-shot command and holds the link open,
    // the query reads and answers four bytes, and any other byte is recorded alone before the
    // connection closes.
    if (!ReadWhole(sock, msg, 1, 5000)) return;
    if (msg[0] == pyrsim::SimNet::kCommandTag) {
        if (!ReadWhole(sock, msg + 1, pyrsim::SimNet::kCommandBytes - 1, 1000)) return;
        Record(pyrsim::SimNet::kCommandPort, connection, msg, pyrsim::SimNet::kCommandBytes);
        HoldUntilClosed(sock);
        return;
    }
    if (msg[0] != pyrsim::SimNet::kQueryCommand[0]) {
        Record(pyrsim::SimNet::kCommandPort, connection, msg, 1);
        return;
    }
    if (!ReadWhole(sock, msg + 1, sizeof pyrsim::SimNet::kQueryCommand - 1, 1000)) return;
    Record(pyrsim::SimNet::kCommandPort, connection, msg, sizeof pyrsim::SimNet::kQueryCommand);
    const SimNetFault f = fault_.load();
    // CloseWithoutAnswer closes after recording the query; NeverAnswer records it and holds the
    // link open without answering.
    if (f == SimNetFault::CloseWithoutAnswer) return;
    if (f != SimNetFault::NeverAnswer) {
        // The half degrees are clamped to 0 to 511: 75 (37.5 degrees) gives byte 0 = 37 and byte 1
        // = 0x95.
        const int half = std::clamp(halfDegrees_.load(), 0, 511);
        // Bits 0..6 of byte 1 carry something else; only bit 7 is the half degree.
        const uint8_t answer[4] = {uint8_t(half >> 1), uint8_t(((half & 1) ? 0x80 : 0x00) | 0x15), 0x5A, 0xA5};
        if (!SendWhole(sock, answer, sizeof answer)) return;
    }
    HoldUntilClosed(sock);
}

// -------------------------------------------------------- message design

void SimNetCamera::ServeMessages(pyr::TcpSocket& sock, int connection) {
    uint32_t n = 0;
    for (;;) {
        uint8_t msg[kMaxRequestBytes] = {};
        // Waiting for the next length has no idle limit; the connection ends on close, stop or
        // error.
        if (!ReadWhole(sock, msg, 4, pyr::kInfinite)) return;
        const uint32_t len = pyrsim::SimNet::ReadU32BE(msg);
        // The length counts its own four bytes, so 6 means two more bytes follow; below 5 or above
        // 64, the four bytes are recorded and the connection closes.
        if (len < pyrsim::SimNet::kHeaderBytes || len > kMaxRequestBytes) {
            Record(pyrsim::SimNet::kCommandPort, connection, msg, 4);
            return;  // not a message of this protocol
        }
        // The rest must arrive without a 1 s gap; the whole message is then recorded.
        if (!ReadWhole(sock, msg + 4, len - 4, 1000)) return;
        Record(pyrsim::SimNet::kCommandPort, connection, msg, len);
        const SimNetFault f = fault_.load();
        switch (msg[4]) {
        case pyrsim::SimNet::kTypeFrame: {
            uint8_t header[pyrsim::SimNet::kHeaderBytes] = {};
            header[4] = pyrsim::SimNet::kTypeFrame;
            // A stalled frame request is recorded but not answered, and the connection goes on
            // reading requests.
            if (f == SimNetFault::Stall) break;
            if (f == SimNetFault::NoFrame) {
                // A header whose length is 5 announces a frame message with no pixels.
                pyrsim::SimNet::WriteU32BE(header, pyrsim::SimNet::kHeaderBytes);
                if (!SendWhole(sock, header, sizeof header)) return;
                break;
            }
            // HostileLength only changes the announced length; the usual kFrameBytes still follow.
            // The normal length is 5 + 153600 = 153605.
            pyrsim::SimNet::WriteU32BE(header, f == SimNetFault::HostileLength ? 0x7FFFFFF0u : pyrsim::SimNet::kMaxFrameMessage);
            // No mode connection is passed, so a blocked send here only waits.
            if (!SendFrame(sock, n++, header, sizeof header)) return;
            break;
        }
        case pyrsim::SimNet::kTypeTemperature: {
            if (f == SimNetFault::CloseWithoutAnswer) return;
            if (f == SimNetFault::NeverAnswer) break;
            // Masking to 9 bits makes negative values two's complement: -1 gives 0x1FF, so byte 9
            // is 0xFF and byte 10 is 0x80.
            const unsigned a = unsigned(halfDegrees_.load()) & 0x1FFu;  // 9-bit two's complement
            uint8_t answer[pyrsim::SimNet::kTemperatureBytes] = {};
            // The answer's length field is 11, its type 2, bytes 5 to 8 zero, and the temperature
            // in bytes 9 and 10.
            pyrsim::SimNet::WriteU32BE(answer, pyrsim::SimNet::kTemperatureBytes);
            answer[4] = pyrsim::SimNet::kTypeTemperature;
            answer[9] = uint8_t(a >> 1);
            answer[10] = (a & 1) ? 0x80 : 0x00;
            if (!SendWhole(sock, answer, sizeof answer)) return;
            break;
        }
        default:
            // Other message types are recorded only, and the loop reads the next request.
            break;  // commands take no answer
        }
    }
}
