/*
 * Packs request and reply headers into fixed little-endian layouts and back, and moves whole
 * buffers over a socket by trying each send or receive at once and, when the socket is not ready,
 * waiting in poll. The wait limit is the earlier of the caller's deadline and a stall allowance
 * that restarts after every bit of progress, and a readable stop descriptor cuts any wait short.
 * The folder helpers build a folder chain with owner-only mode and judge whether an existing
 * folder may be trusted.
 */
#include "platform/DeviceWire.h"

#include "platform/Sync.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pyr::wire {

// After the magic each field takes four bytes, least significant first, at offsets 4, 8, 12 and
// 16, filling all 20 header bytes.
void EncodeRequest(const RequestHeader& h, uint8_t out[kRequestHeaderBytes]) {
    PutU32(out + 0, kRequestMagic);
    PutU32(out + 4, h.code);
    PutU32(out + 8, h.inputLength);
    PutU32(out + 12, h.outputLength);
    PutU32(out + 16, h.outputSent);
}

bool DecodeRequest(const uint8_t in[kRequestHeaderBytes], RequestHeader& h) {
    // The magic is checked before any field is written, so on a mismatch h keeps what it held;
    // DecodeReply follows the same rule.
    if (GetU32(in) != kRequestMagic) return false;
    h.code = GetU32(in + 4);
    h.inputLength = GetU32(in + 8);
    h.outputLength = GetU32(in + 12);
    h.outputSent = GetU32(in + 16);
    return true;
}

void EncodeReply(const ReplyHeader& h, uint8_t out[kReplyHeaderBytes]) {
    PutU32(out + 0, kReplyMagic);
    PutU32(out + 4, h.status);
    PutU32(out + 8, h.bytesReturned);
    PutU32(out + 12, h.outputBytes);
}

bool DecodeReply(const uint8_t in[kReplyHeaderBytes], ReplyHeader& h) {
    if (GetU32(in) != kReplyMagic) return false;
    h.status = GetU32(in + 4);
    h.bytesReturned = GetU32(in + 8);
    h.outputBytes = GetU32(in + 12);
    return true;
}

namespace {

// The earlier of the deadline and the end of the stall allowance that began
// with the last progress.
uint64_t Limit(uint64_t deadline, uint32_t stallMs) {
    // With stallMs 0 only the deadline counts, and kNoDeadline passes through, so WaitReady then
    // polls with no timeout.
    if (stallMs == 0) return deadline;
    // With a distant deadline and stallMs 5000 the limit is now plus 5000 ms; the transfer loops
    // recompute it after each chunk, so it measures time since the last progress.
    return std::min(deadline, TickCount64() + stallMs);
}

// Waits until the socket is ready for `events`, the limit passes or the stop
// descriptor becomes readable.
IoResult WaitReady(int fd, short events, uint64_t limit, int stopFd) {
    for (;;) {
        int timeout = -1;
        if (limit != kNoDeadline) {
            const uint64_t now = TickCount64();
            if (now >= limit) return IoResult::TimedOut;
            // Each poll waits at most 60000 ms and the loop goes round, checking the limit again
            // after every wake.
            timeout = static_cast<int>(std::min<uint64_t>(limit - now, 60000));
        }
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(p, stopFd >= 0 ? 2 : 1, timeout);
        if (n > 0 && stopFd >= 0 && (p[1].revents & POLLIN)) return IoResult::Stopped;
        if (n > 0) return IoResult::Done;  // ready, or hung up: the next call tells
        if (n < 0 && errno != EINTR) return IoResult::Closed;
    }
}

} // namespace

IoResult SendAll(int fd, uint64_t deadline, uint32_t stallMs, const void* a, size_t na, const void* b, size_t nb,
                 const void* c, size_t nc, int stopFd) {
    // Empty pieces are dropped, so with all three lengths 0 Done comes back without a system call.
    iovec iov[3];
    int count = 0;
    const void* parts[3] = {a, b, c};
    const size_t sizes[3] = {na, nb, nc};
    for (int i = 0; i < 3; ++i) {
        if (sizes[i] == 0) continue;
        iov[count].iov_base = const_cast<void*>(parts[i]);
        iov[count].iov_len = sizes[i];
        ++count;
    }
    uint64_t limit = Limit(deadline, stallMs);
    int first = 0;
    while (first < count) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<size_t>(count - first);
        // MSG_DONTWAIT keeps the call from blocking whatever the descriptor's mode, leaving all
        // waiting to WaitReady and its limit.
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const IoResult r = WaitReady(fd, POLLOUT, limit, stopFd);
                if (r != IoResult::Done) return r;
                continue;
            }
            return IoResult::Closed;
        }
        limit = Limit(deadline, stallMs);
        size_t left = static_cast<size_t>(sent);
        // Whole pieces covered by the count are skipped and the first unfinished one is trimmed:
        // pieces of 20 and 100 bytes with 50 sent leave the second starting 30 bytes in, 70 long.
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return IoResult::Done;
}

IoResult RecvAll(int fd, uint64_t deadline, uint32_t stallMs, void* buf, size_t n, int stopFd) {
    auto* p = static_cast<uint8_t*>(buf);
    uint64_t limit = Limit(deadline, stallMs);
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const IoResult r = WaitReady(fd, POLLIN, limit, stopFd);
                if (r != IoResult::Done) return r;
                continue;
            }
            return IoResult::Closed;
        }
        // A zero-byte read is the peer's end of stream; the bytes still owed can never arrive, so
        // this is Closed.
        if (got == 0) return IoResult::Closed;
        // Progress restarts the stall allowance; on a later failure the bytes received so far stay
        // at the front of buf.
        limit = Limit(deadline, stallMs);
        p += got;
        n -= static_cast<size_t>(got);
    }
    return IoResult::Done;
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path;
    size_t pos = 0;
    // Each prefix ending before a slash is handled in turn, then the whole string: "a/b" checks
    // "a" then "a/b", and the empty prefix before a leading slash is skipped.
    while (pos <= folder.size()) {
        size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        path = folder.substr(0, next);
        if (!path.empty()) {
            struct stat st{};
            if (::stat(path.c_str(), &st) != 0) {
                if (::mkdir(path.c_str(), 0700) != 0) {
                    // EEXIST means the folder appeared between the stat and the mkdir, and the
                    // walk goes on.
                    if (errno != EEXIST) return false;
                } else if (::chmod(path.c_str(), 0700) != 0) {  // 0700 whatever the umask
                    return false;
                }
            } else if (!S_ISDIR(st.st_mode)) {
                // stat follows links, so a link to a folder passes, but anything else in the way
                // fails the walk.
                return false;
            }
        }
        pos = next + 1;
    }
    return true;
}

FolderTrust CheckFolder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();  // lstat must see the link itself
    struct stat st{};
    // Any lstat failure but ENOENT, such as a permission error on a parent, is Unreachable rather
    // than Absent.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? FolderTrust::Absent : FolderTrust::Unreachable;
    if (S_ISLNK(st.st_mode)) return FolderTrust::SymbolicLink;
    if (!S_ISDIR(st.st_mode)) return FolderTrust::NotAFolder;
    if (st.st_uid != ::geteuid()) return FolderTrust::OtherOwner;
    // Only group and other write bits count; others may still read or enter the folder.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderTrust::OpenToOthers;
    return FolderTrust::Trusted;
}

std::string FolderDistrust(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    switch (CheckFolder(folder)) {
    case FolderTrust::Trusted: return {};
    case FolderTrust::Absent:
    case FolderTrust::Unreachable: return "the device folder " + path + " cannot be reached";
    case FolderTrust::SymbolicLink: return "the device folder " + path + " is a symbolic link";
    case FolderTrust::NotAFolder: return "the device folder " + path + " is not a folder";
    case FolderTrust::OtherOwner: return "the device folder " + path + " belongs to another user";
    case FolderTrust::OpenToOthers: return "the device folder " + path + " can be written by other users";
    }
    return {};
}

} // namespace pyr::wire
