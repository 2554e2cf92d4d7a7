// The network side of a live camera window: the port-8888 connection of the
// streaming design, the two port-8886 links of the message design, and the
// operations the window and its capture thread run on them. Owned by the live
// window; no window code here.
//
// Threads: the user-interface thread connects, sends commands and stops; the
// capture thread receives frames and asks for the temperature. The command
// link is used under NetFrameLock(), the data link under a lock of its own, and
// the port-8888 socket is shared so that a failed mode command on one thread
// can drop it while the other thread is receiving on it.
#pragma once

#include "camera/net/NetLink.h"
#include "camera/net/NetProtocol.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NetCameraLinks {
public:
    NetCameraLinks();
    // Closes the port-8888 socket, signals both links' stop events and
    // deletes the links (the capture thread must have ended).
    ~NetCameraLinks();
    NetCameraLinks(const NetCameraLinks&) = delete;
    NetCameraLinks& operator=(const NetCameraLinks&) = delete;

    // ---- set by the owner
    // The raw frame buffer frames are received into (at least one frame,
    // kNetFrameBytes, else frames go to a scratch buffer and count as failed).
    void SetFrameBuffer(uint8_t* raw, size_t bytes);
    // Prepares the window's frame buffers once both message links connect;
    // ConnectNet answers its result. None set: counts as success.
    void SetPrepareBuffers(std::function<bool()> prepare);
    // Tick (pyr::TickCount64) of the last NUC start, 0 for none: frames are
    // thrown away for 1000 ms after it.
    void SetNucTime(uint64_t tick) { nucTime_.store(tick); }
    // How long each wait for more received bytes may last (the protocol's
    // 1000 ms unless set; tests that only check content on a loaded machine
    // allow longer). Set before connecting.
    void SetReceiveWaitMs(uint32_t ms) { recvWaitMs_ = ms; }

    // ---- streaming design ("Camera.Type" 2 and 3)
    // 1 connected (start command sent), 0 failed. StopNetCapture ends its
    // waits.
    int ConnectLan(int ip1, int ip2, int ip3, int ip4);
    // Capture thread: the same connection for the start of a capture, whose
    // stop PrepareCapture cleared before the thread started (so that a stop
    // that comes meanwhile is never lost).
    int StartLan(int ip1, int ip2, int ip3, int ip4);
    // Capture thread: drops the port-8888 connection and connects again to
    // the address of the last ConnectLan (probe, connection, start command),
    // every wait ended by StopNetCapture. 1 connected, 0 failed.
    int ReconnectLan();
    // The trigger-mode command on the port-8888 connection: 1 sent; 0 when
    // there is no connection or it failed (that connection is then dropped;
    // one made meanwhile by a new start is left alone). The stop event, when
    // given, ends its waits (1 s for room, 1 s to send).
    int SendLanMode(int on, pyr::Event* stop = nullptr);
    // The window goes: the mode command off goes out only when the
    // connection takes it at once (nobody waits for a camera that reads
    // nothing), then the port-8888 connection closes (state -1).
    void CloseLanWithModeOff();
    // One frame into the frame buffer: 1 when the whole frame arrived, 0
    // otherwise (a partial frame is never a frame).
    int ReceiveLanFrame();
    // One-shot command on a connection of its own to port 8886: 1 sent (or
    // the camera never became writable), 0 short send, -3 no socket,
    // -4 no connection. The stop event, when given, ends its waits.
    int SendLanCommand(int code, int value, pyr::Event* stop = nullptr);
    // Temperature query: 1 with *temperature set; 0 when the camera does not
    // answer within the time limit, closes without an answer or the capture
    // is stopped (*temperature untouched); 4 the query could not be sent;
    // -3 / -4 as for SendLanCommand.
    int QueryLanSensor(float* temperature);
    // 0 for a null pointer; else SendLanCommand(2, 1), QueryLanSensor, and 1.
    int GetLanTemperature(float* temperature);
    bool IsLanConnected() const { return lanState_.load() == 0; }
    int LanState() const { return lanState_.load(); }
    int TriggerMode() const { return triggerMode_.load(); }
    pyr::Ipv4Endpoint LanAddress() const;
    // Closes the port-8888 connection (state -1).
    void CloseLan();
    // The port-8888 connection (null when none).
    std::shared_ptr<pyr::TcpSocket> LanSocket() const;

    // ---- message design ("Camera.Type" 4 and 5)
    // MakeNetLinks, then ConnectNetLinks; when they do not connect, both
    // links' stop events are signalled.
    bool ConnectNet(int ip1, int ip2, int ip3, int ip4);
    // New command and data links to the address (nothing connected yet);
    // earlier links are stopped and deleted. The links are made and deleted
    // on the owner's thread only, while no capture thread runs.
    void MakeNetLinks(int ip1, int ip2, int ip3, int ip4);
    // Connects both links (each wait bounded, and ended by StopNetCapture);
    // true when both are connected and the frame buffers are prepared. A
    // failure leaves both links unconnected, ready for another try. Any
    // thread (the capture thread at the start of a capture).
    bool ConnectNetLinks();
    // Takes NetFrameLock() itself. 0 a frame arrived; -1 the answer announced
    // no frame (or no answer came); -2 a broken frame or a refused length;
    // -3 the command link did not connect.
    int RequestNetFrame();
    // A type-1 message on the data link: true when it went out.
    bool SendNetCommand(int code, int value);
    // The temperature word of bytes 9 (low) and 10 (high) of the answer; 0
    // without a data link; kNetTemperatureFailed when the link does not
    // connect or the exchange fails.
    uint16_t GetNetTemperature();
    bool HasNetLinks() const;
    // Signals both links' stop events and deletes them.
    void ReleaseNetLinks();
    std::mutex& NetFrameLock() { return frameLock_; }
    // The links, for the owner's own use (null when none).
    NetLink* CommandLink() { return commandLink_.get(); }
    NetLink* DataLink() { return dataLink_.get(); }

    // ---- capture thread
    enum class PassResult { Frame, NoFrame };
    // Streaming design: nothing read for 1000 ms after a NUC; else one frame.
    PassResult LanCapturePass();
    // Message design: one frame request; after a failure the command link
    // reconnects after a 600 ms pause. From the fifth failure in a row on
    // (the camera is not answering) the pause is kNetRetryPauseMs, and the
    // link keeps reconnecting until the camera answers again or the capture
    // stops. *failures is the caller's count of failures in a row.
    PassResult NetCapturePass(int* failures);
    // Ends every wait of the capture thread at once (receives, the
    // temperature query, the reconnect pause, the links' connects). The next
    // ConnectLan / ConnectNet / PrepareCapture clears it.
    void StopNetCapture();
    // Before a capture thread starts: clears the stop of an earlier capture.
    void PrepareCapture();
    // After the capture thread has ended: the data link takes commands again
    // (StopNetCapture stopped it too, in case it was connecting).
    void CaptureEnded();

    // How the last wait of ReceiveLanFrame or QueryLanSensor ended (a stop,
    // a time-out, a closed connection, ...).
    pyr::NetResult LastLanResult() const { return lastLan_.load(); }

    // Degrees Celsius of a streaming-design temperature answer (bytes 0, 1).
    static float LanAnswerCelsius(uint8_t byte0, uint8_t byte1);

private:
    void DropLanSocket();
    // Drops the port-8888 connection only while it is still `s`; true when
    // it was.
    bool DropLanSocketIf(const std::shared_ptr<pyr::TcpSocket>& s);
    bool NucDropActive() const;
    int OpenLanCommandSocket(pyr::TcpSocket* s, pyr::Event* stop);
    // Probe, connection and start command to port 8888; stop ends the waits.
    int OpenLanStream(const pyr::Ipv4Endpoint& to, pyr::Event* stop);
    uint8_t* FrameDestination(bool* usable);

    // streaming design
    mutable std::mutex lanLock_;  // guards lanSocket_ and lanAddress_ only
    std::shared_ptr<pyr::TcpSocket> lanSocket_;
    pyr::Ipv4Endpoint lanAddress_;
    std::atomic<int> lanState_{-1};
    std::atomic<int> triggerMode_{0};
    std::atomic<uint32_t> recvWaitMs_{kNetRecvWaitMs};
    size_t lanSkip_ = 0;
    std::atomic<pyr::NetResult> lastLan_{pyr::NetResult::Ok};  // bytes of a broken frame still to skip (capture thread)

    // message design
    std::mutex frameLock_;
    std::mutex dataLock_;
    std::unique_ptr<NetLink> commandLink_;
    std::unique_ptr<NetLink> dataLink_;
    std::function<bool()> prepare_;
    bool lastDropped_ = false;  // the last frame request fell in the NUC pause

    pyr::Event captureStop_{true};
    std::atomic<uint64_t> nucTime_{0};
    std::atomic<uint8_t*> frame_{nullptr};
    std::atomic<size_t> frameBytes_{0};
    std::vector<uint8_t> scratch_;
};
