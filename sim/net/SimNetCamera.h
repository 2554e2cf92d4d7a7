// Simulated network cameras of both designs, served on a loopback address
// (127.A.B.C) with the protocol's fixed ports.
//
//   Streaming design: port 8888 takes the start command {1,0,0,0} and then
//   streams 320 x 240 16-bit frames; the mode command {3|2,0,0,0,0,0} may
//   arrive on that connection at any time. Port 8886 takes one-shot commands
//   {32, code, value hi, value lo, 0, 0} and the temperature query
//   {16,0,0,0}, each on a connection of its own.
//   Message design: port 8886 takes length-prefixed messages on any number of
//   connections: type 0 (frame request), 1 (command), 2 (temperature).
//
// Every thread of the camera waits with a stop event and ends on Stop().
// Faults can be switched on to make the camera stall, break frames, lie
// about lengths or not answer.
#pragma once

#include "platform/Socket.h"
#include "sim/SimScene.h"
#include "platform/Sync.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Default addresses of the simulated network cameras of the camera simulator
// program (one camera per address; the ports are the protocol's).
//   SimNetCamera lan(SimNetDesign::Streaming, kSimLanCameraAddress); lan.Start();
//   SimNetCamera msg(SimNetDesign::Message, kSimNetCameraAddress);   msg.Start();
// A window then opens "Camera.Type" 2/3 with "Camera.IP1".."IP4" = 127,0,0,2
// or 4/5 with 127,0,0,3.
inline constexpr const char* kSimLanCameraAddress = "127.0.0.2";
inline constexpr const char* kSimNetCameraAddress = "127.0.0.3";

// Connections a simulated network camera serves at once (as a device server
// serves its devices'); one more is closed as soon as it is taken.
inline constexpr size_t kSimNetMaxConnections = 64;

enum class SimNetDesign {
    Streaming,  // "Camera.Type" 2 and 3
    Message,    // "Camera.Type" 4 and 5
};

enum class SimNetFault {
    None,
    Stall,               // frames: the camera goes silent (connection kept open)
    CloseMidFrame,       // frames: part of a frame, then the connection closes
    PauseMidFrame,       // frames: part of the next frame, 2.5 s of silence, the rest (once)
    HostileLength,       // message design: a frame answer with a huge length field
    NoFrame,             // message design: a frame answer of length 5 (no frame)
    NeverAnswer,         // temperature query: no answer, connection kept open
    CloseWithoutAnswer,  // temperature query: the connection closes unanswered
};

// One message or command the camera received, as the raw bytes.
struct SimNetReceived {
    uint16_t port = 0;
    int connection = 0;  // order in which the camera accepted its connection (from 1)
    std::vector<uint8_t> bytes;
};

class SimNetCamera {
public:
    SimNetCamera(SimNetDesign design, std::string address);
    ~SimNetCamera();
    SimNetCamera(const SimNetCamera&) = delete;
    SimNetCamera& operator=(const SimNetCamera&) = delete;

    // Listens on the address's port(s) and serves until Stop(). False when a
    // port cannot be bound (see LastError) or the address is not loopback.
    bool Start();
    // Closes the listeners and every connection and ends all threads.
    void Stop();
    bool IsRunning() const { return running_; }
    const std::string& Address() const { return address_; }
    SimNetDesign Design() const { return design_; }
    int LastError() const { return lastError_; }

    // Starts on a free loopback address 127.A.B.C other than 127.0.0.1,
    // beginning at a random place of the whole loopback network; the chosen
    // address is Address(). For tests that run side by side.
    static std::unique_ptr<SimNetCamera> StartOnFreeLoopback(SimNetDesign design);

    // ---- behaviour
    void SetFault(SimNetFault f) { fault_.store(f); }
    // Bytes of a frame sent before CloseMidFrame closes or PauseMidFrame
    // pauses (default 100 rows).
    void SetBreakAfterBytes(size_t bytes) { breakAfter_.store(bytes); }
    void SetFramesPerSecond(int fps) { fps_.store(fps < 1 ? 1 : fps); }
    // Frames from a moving thermal scene instead of the test pattern: frame n
    // of every connection is the scene's frame n.
    void UseScene(const pyrsim::SceneOptions& options);
    // The internal temperature in half degrees Celsius (default 51 = 25.5).
    void SetTemperatureHalfDegrees(int halfDegrees) { halfDegrees_.store(halfDegrees); }

    // ---- what it saw
    std::vector<SimNetReceived> Received() const;
    // Waits (bounded) until at least `count` messages were received.
    bool WaitForReceived(size_t count, uint32_t timeoutMs) const;
    void ClearReceived();
    // Frames sent so far (whole or broken).
    uint32_t FramesSent() const { return framesSent_.load(); }
    // Connections accepted on a port so far.
    int Accepted(uint16_t port) const;
    // Connections being served now (each has its thread).
    size_t LiveConnections() const;
    // Connections closed at once because kSimNetMaxConnections were served.
    int Refused() const { return refused_.load(); }

    // Pixel (x, y) of frame number n: frame n's first pixel holds n (low 16
    // bits); the others a pattern of position and n within 14 bits.
    static uint16_t Pixel(int x, int y, uint32_t n);
    // Fills a 153,600-byte frame (pixels low byte first).
    static void FillFrame(uint8_t* frame, uint32_t n);

private:
    void AcceptLoop(pyr::TcpListener* listener, uint16_t port);
    void Serve(pyr::TcpSocket sock, uint16_t port, int connection);
    void ServeStream(pyr::TcpSocket& sock, int connection);
    void ServeLanCommand(pyr::TcpSocket& sock, int connection);
    void ServeMessages(pyr::TcpSocket& sock, int connection);
    void RenderFrame(uint8_t* frame, uint32_t n);
    // A streaming connection (modeConnection > 0) takes mode commands while a
    // frame waits for room, as a camera reads its input whatever it sends.
    bool SendFrame(pyr::TcpSocket& sock, uint32_t n, const uint8_t* header, size_t headerBytes,
                   int modeConnection = 0);
    bool SendWhole(pyr::TcpSocket& sock, const void* data, size_t len, int modeConnection = 0);
    // Reads and records one mode command of a streaming connection.
    bool ReadModeCommand(pyr::TcpSocket& sock, int connection);
    // Records the mode commands that have come, without waiting; false when
    // the connection ended.
    bool TakeWaitingModeCommands(pyr::TcpSocket& sock, int connection);
    // Waits for exactly len bytes; false on stop, close or an idle peer.
    bool ReadWhole(pyr::TcpSocket& sock, void* data, size_t len, uint32_t idleMs);
    void HoldUntilClosed(pyr::TcpSocket& sock);
    void Record(uint16_t port, int connection, const uint8_t* data, size_t len);

    const SimNetDesign design_;
    const std::string address_;
    bool running_ = false;
    int lastError_ = 0;

    pyr::Event stop_{true};
    pyr::TcpListener streamListener_, commandListener_;
    std::vector<std::thread> acceptors_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex connLock_;
    std::atomic<int> refused_{0};
    std::vector<Connection> connections_;

    std::atomic<SimNetFault> fault_{SimNetFault::None};
    std::atomic<size_t> breakAfter_{100 * 640};
    std::atomic<int> fps_{30};
    std::atomic<int> halfDegrees_{51};
    std::atomic<uint32_t> framesSent_{0};
    std::atomic<int> acceptedStream_{0}, acceptedCommand_{0}, acceptedAll_{0};

    std::mutex sceneLock_;
    std::unique_ptr<pyrsim::SimScene> scene_;
    std::vector<uint16_t> scenePixels_;

    mutable std::mutex recLock_;
    mutable std::condition_variable recCond_;
    std::vector<SimNetReceived> received_;
};
