/*
 * Each NetLink wraps one TCP socket and one stop event. Connect opens the socket to the address
 * parsed in the constructor, and SendAll and RecvAll move whole buffers. Every operation records
 * its outcome in last_ and lastCount_ for LastResult and LastCount.
 */
#include "camera/net/NetLink.h"

NetLink::NetLink(const char* addressText, uint16_t port, uint32_t recvWaitMs, uint32_t sendWaitMs)
    : recvWaitMs_(recvWaitMs), sendWaitMs_(sendWaitMs) {
    address_.port = port;
    // A null text skips the parser and leaves addressValid_ false, so every Connect fails with
    // Failed.
    addressValid_ = addressText && pyr::ParseIpv4(addressText, &address_.address);
}

NetLink::~NetLink() { Close(); }

bool NetLink::Connect() {
    if (socket_.IsOpen()) return true;
    if (!addressValid_ || !socket_.Create()) {
        last_ = pyr::NetResult::Failed;
        return false;
    }
    last_ = socket_.Connect(address_, kNetConnectTimeoutMs, &stopEvent_);
    if (last_ != pyr::NetResult::Ok) {
        // Closing after a failed connect makes IsOpen false, so the next Connect creates a fresh
        // socket.
        socket_.Close();
        return false;
    }
    return true;
}

void NetLink::Close() { socket_.Close(); }

bool NetLink::SendAll(const void* data, size_t length) {
    // Cleared first, so LastCount reads 0 when the socket is not open.
    lastCount_ = 0;
    if (!socket_.IsOpen()) {
        last_ = pyr::NetResult::Failed;
        return false;
    }
    last_ = socket_.SendAll(data, length, sendWaitMs_, &stopEvent_, &lastCount_);
    return last_ == pyr::NetResult::Ok;
}

bool NetLink::RecvAll(void* buffer, size_t length) {
    lastCount_ = 0;
    if (!socket_.IsOpen()) {
        last_ = pyr::NetResult::Failed;
        return false;
    }
    last_ = socket_.RecvAll(buffer, length, recvWaitMs_, &stopEvent_, &lastCount_);
    return last_ == pyr::NetResult::Ok;
}

void NetLink::SetStopEvent() { stopEvent_.Set(); }

int NetLink::ResetStopEvent() {
    stopEvent_.Reset();
    return 1;
}

// Most significant byte first: 0x01020304 becomes bytes 1, 2, 3, 4, and ReadU32BE reverses it.
void NetLink::WriteU32BE(uint8_t* buffer, uint32_t value) {
    buffer[0] = uint8_t(value >> 24);
    buffer[1] = uint8_t(value >> 16);
    buffer[2] = uint8_t(value >> 8);
    buffer[3] = uint8_t(value);
}

uint32_t NetLink::ReadU32BE(const uint8_t* buffer) {
    return (uint32_t(buffer[0]) << 24) | (uint32_t(buffer[1]) << 16) | (uint32_t(buffer[2]) << 8) |
           uint32_t(buffer[3]);
}
