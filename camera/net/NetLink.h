// One TCP connection of the message-design network cameras, with a stop
// event that ends every wait of the link at once.
#pragma once

#include "camera/net/NetProtocol.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

#include <cstddef>
#include <cstdint>

class NetLink {
public:
    // The address is a dotted quad; an invalid one gives a link whose
    // Connect always fails.
    // Each wait of RecvAll for more bytes is limited to recvWaitMs, each
    // wait of SendAll for room to send to sendWaitMs.
    NetLink(const char* addressText, uint16_t port, uint32_t recvWaitMs = kNetRecvWaitMs,
            uint32_t sendWaitMs = kNetSendWaitMs);
    ~NetLink();
    NetLink(const NetLink&) = delete;
    NetLink& operator=(const NetLink&) = delete;

    // True when the link is connected (or already was). Waits for the
    // connection at most kNetConnectTimeoutMs (a camera that takes no
    // connection, its accept queue full, fails it with a time-out); the stop
    // event ends the wait at once. A failed connect closes the socket again,
    // so the next Connect really retries.
    bool Connect();
    void Close();
    bool IsConnected() const { return socket_.IsOpen(); }

    // Sends all bytes; each wait for room to send is limited to the link's
    // send wait (a camera that reads nothing fails it with a time-out) and
    // ended at once by the stop event. False on a time-out, a stop, a closed
    // connection or an error; LastCount() tells how many bytes went out (the
    // stream is then out of step: close the link before using it again).
    bool SendAll(const void* data, size_t length);
    // Receives exactly `length` bytes; each wait for more is limited to the
    // link's receive wait. False on a stop, a time-out, a closed connection or an error;
    // the bytes that did arrive are in the buffer and nothing past `length`
    // is written.
    bool RecvAll(void* buffer, size_t length);

    void SetStopEvent();
    int ResetStopEvent();
    bool IsStopSet() const { return stopEvent_.IsSet(); }

    // How the last operation ended (a stop, a time-out, a closed peer, ...).
    pyr::NetResult LastResult() const { return last_; }
    // Bytes moved by the last SendAll or RecvAll.
    size_t LastCount() const { return lastCount_; }

    static void WriteU32BE(uint8_t* buffer, uint32_t value);
    static uint32_t ReadU32BE(const uint8_t* buffer);

private:
    pyr::TcpSocket socket_;
    pyr::Event stopEvent_{true};
    pyr::Ipv4Endpoint address_;
    bool addressValid_ = false;
    uint32_t recvWaitMs_;
    uint32_t sendWaitMs_;
    pyr::NetResult last_ = pyr::NetResult::Ok;
    size_t lastCount_ = 0;
};
