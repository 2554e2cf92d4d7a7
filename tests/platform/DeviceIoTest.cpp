#include "platform/DeviceIo.h"
#include "support/Eventually.h"
#include "platform/DeviceServer.h"
#include "platform/Sync.h"

#include "support/Env.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pyr;
using pyrtest::ScopedEnv;

namespace {

constexpr uint32_t kEcho = ControlCode(0x22, 0x800, kMethodBuffered);   // output = input
constexpr uint32_t kWrite = ControlCode(0x22, 0x801, kMethodInDirect);  // takes the output bytes
constexpr uint32_t kRead = ControlCode(0x22, 0x802, kMethodOutDirect);  // fills the output
constexpr uint32_t kFail = ControlCode(0x22, 0x803, kMethodBuffered);   // fails with 2 bytes
constexpr uint32_t kBlock = ControlCode(0x22, 0x804, kMethodBuffered);  // waits until cancelled
constexpr uint32_t kGate = ControlCode(0x22, 0x805, kMethodBuffered);   // waits for company

class TestDevice : public DeviceHandler {
public:
    void OnClose(uint64_t) override { ++closed; }
    void OnHangUp(uint64_t) override { ++hungUp; }
    void OnControl(DeviceCall& call) override {
        auto in = call.input();
        auto out = call.output();
        switch (call.code()) {
        case kEcho: {
            const size_t n = std::min(in.size(), out.size());
            std::memcpy(out.data(), in.data(), n);
            call.bytesReturned = static_cast<uint32_t>(n);
            call.status = kStatusSuccess;
            break;
        }
        case kWrite: {
            std::lock_guard<std::mutex> g(lock);
            written.assign(out.begin(), out.end());
            writeSawOutput = call.outputSent();
            std::memset(out.data(), 0xEE, out.size());  // must not travel back
            call.bytesReturned = static_cast<uint32_t>(out.size());
            call.SetReplyBytes(0);
            call.status = kStatusSuccess;
            break;
        }
        case kRead: {
            const uint8_t seed = in.empty() ? 0 : in[0];
            for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i);
            call.bytesReturned = static_cast<uint32_t>(out.size());
            call.status = kStatusSuccess;
            break;
        }
        case kFail:
            if (out.size() >= 2) {
                out[0] = 0xAB;
                out[1] = 0xCD;
                call.bytesReturned = 2;
            }
            call.status = kStatusUnsuccessful;
            break;
        case kBlock:
            blocked.Set();
            while (!call.SleepUnlessCancelled(10000)) {
            }
            sawCancel = true;
            call.status = kStatusCancelled;
            break;
        case kGate: {
            const int now = ++inside;
            int seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            const uint64_t end = TickCount64() + 10000;
            while (maxInside.load() < gateWidth && TickCount64() < end && !call.Cancelled()) SleepMs(2);
            --inside;
            call.status = kStatusSuccess;
            break;
        }
        default:
            break;  // stays kStatusInvalidDeviceRequest
        }
    }

    std::mutex lock;
    std::vector<uint8_t> written;
    bool writeSawOutput = false;
    Event blocked{true};
    std::atomic<bool> sawCancel{false};
    std::atomic<int> closed{0};
    std::atomic<int> hungUp{0};
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    int gateWidth = 1;
};

// Every test gets its own device folder.
class DeviceIoTest : public ::testing::Test {
protected:
    DeviceIoTest() : env_("PYRAVELLE_DEVICE_DIR", dir_.path().c_str()) {}
    pyrtest::TempDir dir_;
    ScopedEnv env_;
    TestDevice device_;
};

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Polls a condition until it holds or ten seconds pass.
template <typename Pred>
bool Eventually(Pred pred) {
    return pyrtest::Eventually(pred, std::chrono::seconds(10));
}

// A client that speaks the format by hand; connected and past the open
// reply once ok().
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        uint8_t open[8];
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::recv(fd_, open, sizeof open, MSG_WAITALL) == 8 && open[4] == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool ok() const { return ok_; }
    void Send(const std::vector<uint8_t>& b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // True once the server has closed the connection (within ten seconds).
    // False as well when the server answered instead.
    bool ServerHungUp() {
        const uint64_t end = TickCount64() + 10000;
        for (;;) {
            const uint64_t now = TickCount64();
            if (now >= end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(end - now)) != 1) continue;
            char b[64];
            const ssize_t r = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
            if (r > 0) return false;
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return b;
}

// Runs fn on another thread and says whether it finished within the time.
template <typename Fn>
bool FinishesWithin(uint32_t ms, std::future<Fn>& f) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

} // namespace

TEST(DevicePaths, FolderFollowsEnvironment) {
    const std::string uidFolder = "/tmp/pyravelle-devices-" + std::to_string(::getuid()) + "/";
    struct Case {
        const char* deviceDir;
        const char* runtimeDir;
        std::string expected;
    } cases[] = {
        {"/x/devs", "/run/user/7", "/x/devs/"},
        {"/x/devs/", nullptr, "/x/devs/"},
        {nullptr, "/run/user/7", "/run/user/7/pyravelle-devices/"},
        {"", "/run/user/7/", "/run/user/7/pyravelle-devices/"},
        {nullptr, nullptr, uidFolder},
        {nullptr, "", uidFolder},
    };
    for (const Case& c : cases) {
        ScopedEnv a("PYRAVELLE_DEVICE_DIR", c.deviceDir);
        ScopedEnv b("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(DeviceFolder(), c.expected) << (c.deviceDir ? c.deviceDir : "(unset)");
    }
}

TEST(DevicePaths, NameFromPath) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"\\\\.\\QmxCam-0", "QmxCam-0"},
        {"\\\\.\\TvexK31-O", "TvexK31-O"},
        {"QmxCam-0", ""},            // not a device path
        {"\\\\.\\", ""},             // no name
        {"\\\\.\\..", ""},
        {"\\\\.\\a/b", ""},          // would leave the device folder
        {"\\\\.\\a\\b", ""},
        {"\\\\?\\QmxCam-0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceNameFromPath(c.path), c.name) << c.path;
    ScopedEnv a("PYRAVELLE_DEVICE_DIR", "/d");
    EXPECT_EQ(DeviceSocketPath("\\\\.\\Cam-3"), "/d/Cam-3");
    EXPECT_EQ(DeviceSocketPath("Cam-3"), "/d/Cam-3");
    EXPECT_EQ(DeviceSocketPath(std::string(200, 'x')), "");
}

TEST_F(DeviceIoTest, RoundTripsOfEachBufferMethod) {
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    EXPECT_TRUE(FileExists(dir_.file("Test-0")));
    const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
    ASSERT_NE(h, kNoDevice);

    // Buffered: the input reaches the device, the output comes back.
    {
        const uint8_t in[5] = {1, 2, 3, 4, 5};
        uint8_t out[8];
        std::memset(out, 0x55, sizeof out);
        uint32_t n = 99, st = 99;
        EXPECT_TRUE(DeviceControl(h, kEcho, in, sizeof in, out, sizeof out, &n, &st));
        EXPECT_EQ(n, 5u);
        EXPECT_EQ(st, kStatusSuccess);
        EXPECT_EQ(0, std::memcmp(out, in, 5));
        EXPECT_EQ(out[5], 0x55);  // beyond the returned bytes: untouched
    }
    // In-direct: the output buffer travels to the device; nothing comes back.
    {
        const uint32_t pipe = 0;
        uint8_t block[64];
        for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i * 3);
        uint32_t n = 0;
        EXPECT_TRUE(DeviceControl(h, kWrite, &pipe, 4, block, sizeof block, &n));
        EXPECT_EQ(n, 64u);
        std::lock_guard<std::mutex> g(device_.lock);
        EXPECT_TRUE(device_.writeSawOutput);
        ASSERT_EQ(device_.written.size(), 64u);
        EXPECT_EQ(0, std::memcmp(device_.written.data(), block, 64));
        EXPECT_EQ(block[1], 3);  // the device's scribbles did not travel back
    }
    // Out-direct: the device fills a large output buffer.
    {
        const uint8_t seed = 7;
        std::vector<uint8_t> frame(614400);
        uint32_t n = 0;
        EXPECT_TRUE(DeviceControl(h, kRead, &seed, 1, frame.data(), static_cast<uint32_t>(frame.size()), &n));
        EXPECT_EQ(n, frame.size());
        bool same = true;
        for (size_t i = 0; i < frame.size(); ++i) same = same && frame[i] == static_cast<uint8_t>(7 + i);
        EXPECT_TRUE(same);
    }
    // A failing control still hands over its status and bytes.
    {
        uint8_t out[4] = {};
        uint32_t n = 0, st = 0;
        EXPECT_FALSE(DeviceControl(h, kFail, nullptr, 0, out, sizeof out, &n, &st));
        EXPECT_EQ(st, kStatusUnsuccessful);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(out[0], 0xAB);
        EXPECT_EQ(out[1], 0xCD);
    }
    // A code the device does not serve fails; the handle stays usable.
    {
        uint32_t n = 0, st = 0;
        EXPECT_FALSE(DeviceControl(h, ControlCode(0x22, 0x9FF, kMethodBuffered), nullptr, 0, nullptr, 0, &n, &st));
        EXPECT_EQ(st, kStatusInvalidDeviceRequest);
        uint8_t b = 9, o = 0;
        EXPECT_TRUE(DeviceControl(h, kEcho, &b, 1, &o, 1, &n));
        EXPECT_EQ(o, 9);
    }
    EXPECT_TRUE(CloseDevice(h));
}

TEST_F(DeviceIoTest, OpenOfAbsentDeviceFails) {
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    const size_t before = OpenDeviceCount();

    // A socket file nobody listens on, as a crashed server leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, dir_.file("Test-2").c_str());
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ::close(fd);
    }
    const char* absent[] = {"\\\\.\\Test-1", "\\\\.\\Test-2", "\\\\.\\", "Test-0", "\\\\.\\..\\Test-0"};
    for (const char* path : absent) EXPECT_EQ(OpenDevice(path), kNoDevice) << path;
    EXPECT_EQ(OpenDeviceCount(), before);

    // A stale socket does not stop a new server from publishing the name.
    ASSERT_TRUE(server.Publish("Test-2", device_));
    const DeviceHandle h = OpenDevice("\\\\.\\Test-2");
    EXPECT_NE(h, kNoDevice);
    CloseDevice(h);
}

TEST_F(DeviceIoTest, PublishRefusesNamesInUse) {
    DeviceServer a, b;
    ASSERT_TRUE(a.Publish("Test-0", device_));
    EXPECT_FALSE(a.Publish("Test-0", device_));
    EXPECT_FALSE(b.Publish("Test-0", device_));  // another server serves it
    EXPECT_FALSE(a.Publish("bad/name", device_));
    EXPECT_TRUE(a.Remove("Test-0"));
    EXPECT_FALSE(FileExists(dir_.file("Test-0")));
    EXPECT_TRUE(b.Publish("Test-0", device_));
}

TEST_F(DeviceIoTest, PublishRefusesAFolderOfAnotherUser) {
    const std::string foreign = dir_.file("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
    if (::chown(foreign.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    ScopedEnv env("PYRAVELLE_DEVICE_DIR", foreign.c_str());
    DeviceServer server;
    EXPECT_FALSE(server.Publish("Test-0", device_));
    EXPECT_FALSE(FileExists(foreign + "/Test-0"));
}

TEST_F(DeviceIoTest, HandlesAreNotUsableAfterClose) {
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
    ASSERT_NE(h, kNoDevice);
    EXPECT_TRUE(CloseDevice(h));
    EXPECT_FALSE(CloseDevice(h));
    uint8_t b = 1, o = 0;
    uint32_t n = 5, st = 0;
    EXPECT_FALSE(DeviceControl(h, kEcho, &b, 1, &o, 1, &n, &st));
    EXPECT_EQ(st, kStatusInvalidHandle);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(DeviceControl(kNoDevice, kEcho, &b, 1, &o, 1, &n, &st));
    EXPECT_EQ(st, kStatusInvalidHandle);
    // The server notices the disconnect.
    const uint64_t end = TickCount64() + 10000;
    while (device_.closed.load() == 0 && TickCount64() < end) SleepMs(2);
    EXPECT_EQ(device_.closed.load(), 1);
}

TEST_F(DeviceIoTest, ConnectionsAreServedConcurrently) {
    constexpr int kClients = 4;
    device_.gateWidth = kClients;
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
            if (h == kNoDevice) return;
            uint32_t n = 0;
            // All clients must be inside the device at once to pass the gate.
            bool ok = DeviceControl(h, kGate, nullptr, 0, nullptr, 0, &n);
            for (int i = 0; i < 100 && ok; ++i) {
                const uint8_t in[3] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0x5A};
                uint8_t out[3] = {};
                ok = DeviceControl(h, kEcho, in, 3, out, 3, &n) && n == 3 && std::memcmp(in, out, 3) == 0;
            }
            if (ok) ++good;
            CloseDevice(h);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kClients);
    EXPECT_EQ(device_.maxInside.load(), kClients);
}

TEST_F(DeviceIoTest, OversizedMessagesAreRefused) {
    DeviceLimits limits;
    limits.maxInput = 1024;
    limits.maxOutput = 4096;
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_, limits));

    struct Case {
        uint32_t code;
        uint32_t inLen;
        uint32_t outLen;
    } cases[] = {
        {kEcho, 2048, 16},   // input above the limit
        {kRead, 1, 8192},    // output above the limit (and sent along)
        {kEcho, 16, 8192},   // output above the limit (not sent)
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> in(c.inLen, 1), out(c.outLen, 2);
        const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
        ASSERT_NE(h, kNoDevice);
        uint32_t n = 0, st = 0;
        EXPECT_FALSE(DeviceControl(h, c.code, in.data(), c.inLen, out.data(), c.outLen, &n, &st));
        EXPECT_EQ(st, kStatusInvalidBufferSize) << c.inLen << " " << c.outLen;
        EXPECT_EQ(out[0], 2);
        // The refused connection is finished.
        EXPECT_FALSE(DeviceControl(h, kEcho, in.data(), 1, out.data(), 1, &n, &st));
        CloseDevice(h);
    }
    // The device still serves others, up to the limit exactly.
    const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
    std::vector<uint8_t> out(4096);
    const uint8_t seed = 1;
    uint32_t n = 0;
    EXPECT_TRUE(DeviceControl(h, kRead, &seed, 1, out.data(), 4096, &n));
    EXPECT_EQ(n, 4096u);
    // Buffers above what any device takes are refused before anything is sent.
    uint32_t st = 0;
    EXPECT_FALSE(DeviceControl(h, kRead, &seed, 1, out.data(), kMaxDeviceBuffer + 1, &n, &st));
    EXPECT_EQ(st, kStatusInvalidParameter);
    EXPECT_TRUE(DeviceControl(h, kRead, &seed, 1, out.data(), 16, &n));
    CloseDevice(h);
}

// Removing the device, or the whole server, ends blocked and later controls
// with a failure.
TEST_F(DeviceIoTest, ServerGoingAwayFailsControls) {
    enum class Way { RemoveDevice, DestroyServer };
    for (Way way : {Way::RemoveDevice, Way::DestroyServer}) {
        device_.blocked.Reset();
        auto server = std::make_unique<DeviceServer>();
        ASSERT_TRUE(server->Publish("Test-0", device_));
        const DeviceHandle blockedHandle = OpenDevice("\\\\.\\Test-0");
        const DeviceHandle idleHandle = OpenDevice("\\\\.\\Test-0");
        ASSERT_NE(blockedHandle, kNoDevice);
        ASSERT_NE(idleHandle, kNoDevice);

        auto pending = std::async(std::launch::async, [&] {
            uint32_t n = 0, st = 0;
            const bool ok = DeviceControl(blockedHandle, kBlock, nullptr, 0, nullptr, 0, &n, &st);
            return std::make_pair(ok, st);
        });
        ASSERT_TRUE(device_.blocked.Wait(10000));
        if (way == Way::RemoveDevice) EXPECT_TRUE(server->Remove("Test-0"));
        else server.reset();

        ASSERT_TRUE(FinishesWithin(10000, pending));
        const auto [ok, st] = pending.get();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(StatusSucceeded(st));
        EXPECT_FALSE(FileExists(dir_.file("Test-0")));
        EXPECT_EQ(OpenDevice("\\\\.\\Test-0"), kNoDevice);

        uint8_t b = 1, o = 0;
        uint32_t n = 0, st2 = 0;
        EXPECT_FALSE(DeviceControl(idleHandle, kEcho, &b, 1, &o, 1, &n, &st2));
        EXPECT_EQ(st2, kStatusDeviceNotConnected);
        CloseDevice(blockedHandle);
        CloseDevice(idleHandle);
    }
}

// Closing or cancelling the handle from another thread ends a blocked control.
TEST_F(DeviceIoTest, CloseOrCancelFromAnotherThreadUnblocksControl) {
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    for (bool close : {true, false}) {
        device_.blocked.Reset();
        device_.sawCancel = false;
        const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
        ASSERT_NE(h, kNoDevice);
        auto pending = std::async(std::launch::async, [&] {
            uint32_t n = 0, st = 0;
            const bool ok = DeviceControl(h, kBlock, nullptr, 0, nullptr, 0, &n, &st);
            return std::make_pair(ok, st);
        });
        ASSERT_TRUE(device_.blocked.Wait(10000));
        if (close) EXPECT_TRUE(CloseDevice(h));
        else EXPECT_TRUE(CancelDeviceIo(h));
        ASSERT_TRUE(FinishesWithin(10000, pending));
        const auto [ok, st] = pending.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(st, kStatusCancelled);
        if (!close) {
            uint8_t b = 1, o = 0;
            uint32_t n = 0, st2 = 0;
            EXPECT_FALSE(DeviceControl(h, kEcho, &b, 1, &o, 1, &n, &st2));
            EXPECT_EQ(st2, kStatusCancelled);
            EXPECT_TRUE(CloseDevice(h));
        }
        // The device's handler learns of it too and lets go.
        const uint64_t end = TickCount64() + 10000;
        while (!device_.sawCancel.load() && TickCount64() < end) SleepMs(2);
        EXPECT_TRUE(device_.sawCancel.load());
    }
}

// A peer that speaks the format by hand: checks the request bytes and sends
// replies, some of them malformed.
class RawPeer {
public:
    explicit RawPeer(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
    }
    ~RawPeer() {
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    bool Accept() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = ::accept(fd_, nullptr, nullptr);
        return conn_ >= 0;
    }
    std::vector<uint8_t> Read(size_t n) {
        std::vector<uint8_t> b(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(conn_, b.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        b.resize(got);
        return b;
    }
    void Write(const std::vector<uint8_t>& b) { (void)!::send(conn_, b.data(), b.size(), MSG_NOSIGNAL); }
    void Close() {
        ::close(conn_);
        conn_ = -1;
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    bool ok_ = false;
};

// Opens "Raw-0" while the peer takes the connection and answers the open
// with `answer` (nothing at all when empty).
DeviceHandle OpenRawPeer(RawPeer& peer, const std::vector<uint8_t>& answer, uint32_t* status = nullptr) {
    auto opened = std::async(std::launch::async, [status] { return OpenDevice("\\\\.\\Raw-0", status); });
    if (!peer.Accept()) return kNoDevice;
    if (answer.empty()) peer.Close();
    else peer.Write(answer);
    return opened.get();
}

TEST_F(DeviceIoTest, OpenWaitsForTheServerToTakeTheConnection) {
    RawPeer peer(dir_.file("Raw-0"));
    ASSERT_TRUE(peer.ok());
    struct Case {
        std::vector<uint8_t> answer;
        uint32_t status;
    } cases[] = {
        {U32s({0x6F447950u, 0}), kStatusSuccess},
        {U32s({0x6F447950u, kStatusInsufficientResources}), kStatusInsufficientResources},  // connection limit
        {U32s({0x12345678u, 0}), kStatusDeviceNotConnected},                                 // not a device server
        {{}, kStatusDeviceNotConnected},                                                     // hung up at once
    };
    for (const Case& c : cases) {
        uint32_t st = 99;
        const DeviceHandle h = OpenRawPeer(peer, c.answer, &st);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(h != kNoDevice, c.status == kStatusSuccess);
        if (h != kNoDevice) CloseDevice(h);
    }
}

TEST_F(DeviceIoTest, WireBytesAndMalformedReplies) {
    RawPeer peer(dir_.file("Raw-0"));
    ASSERT_TRUE(peer.ok());
    const std::vector<uint8_t> taken = U32s({0x6F447950u, 0});
    const DeviceHandle h = OpenRawPeer(peer, taken);
    ASSERT_NE(h, kNoDevice);

    // A well-formed exchange: a 4-byte pipe index and an 8-byte direct buffer.
    auto call = [&](uint8_t* out, uint32_t outLen, uint32_t* n, uint32_t* st) {
        return std::async(std::launch::async, [=] {
            const uint32_t pipe = 2;
            return DeviceControl(h, 0x222051, &pipe, 4, out, outLen, n, st);
        });
    };
    uint8_t buf[16];
    for (int i = 0; i < 16; ++i) buf[i] = static_cast<uint8_t>(0xA0 + i);
    uint32_t n = 0, st = 0;
    auto f = call(buf, 8, &n, &st);
    std::vector<uint8_t> expected = U32s({0x71447950u, 0x222051u, 4, 8, 8, 2});
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(0xA0 + i));
    EXPECT_EQ(peer.Read(expected.size()), expected);
    std::vector<uint8_t> reply = U32s({0x72447950u, 0, 8, 3});
    reply.insert(reply.end(), {1, 2, 3});
    peer.Write(reply);
    ASSERT_TRUE(FinishesWithin(10000, f));
    EXPECT_TRUE(f.get());
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(buf[3], 0xA3);

    // More output bytes than the caller's buffer holds: refused, nothing copied.
    auto g = call(buf, 8, &n, &st);
    peer.Read(expected.size());
    std::vector<uint8_t> bad = U32s({0x72447950u, 0, 8, 16});
    bad.insert(bad.end(), 16, 0x77);
    peer.Write(bad);
    ASSERT_TRUE(FinishesWithin(10000, g));
    EXPECT_FALSE(g.get());
    EXPECT_EQ(st, kStatusDeviceNotConnected);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(buf[i], 0xA0 + i) << i;
    // The connection is given up after a malformed reply.
    EXPECT_FALSE(DeviceControl(h, kEcho, nullptr, 0, nullptr, 0, &n, &st));
    CloseDevice(h);

    // Wrong magic, and a byte count above the buffer, on fresh connections.
    const std::vector<uint8_t> malformed[] = {U32s({0x12345678u, 0, 0, 0}), U32s({0x72447950u, 0, 9, 0})};
    for (const auto& r : malformed) {
        const DeviceHandle h2 = OpenRawPeer(peer, taken);
        ASSERT_NE(h2, kNoDevice);
        auto f2 = std::async(std::launch::async, [&] {
            uint8_t out[8];
            uint32_t n2 = 0, st2 = 0;
            const uint32_t pipe = 1;
            return DeviceControl(h2, 0x22204E, &pipe, 4, out, 8, &n2, &st2);
        });
        peer.Read(20 + 4 + 8);
        peer.Write(r);
        ASSERT_TRUE(FinishesWithin(10000, f2));
        EXPECT_FALSE(f2.get());
        CloseDevice(h2);
    }
}

TEST_F(DeviceIoTest, ConnectionLimitRefusesAtOpen) {
    DeviceLimits limits;
    limits.maxConnections = 2;
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_, limits));
    const DeviceHandle a = OpenDevice("\\\\.\\Test-0");
    const DeviceHandle b = OpenDevice("\\\\.\\Test-0");
    ASSERT_NE(a, kNoDevice);
    ASSERT_NE(b, kNoDevice);
    uint32_t st = 0;
    EXPECT_EQ(OpenDevice("\\\\.\\Test-0", &st), kNoDevice);
    EXPECT_EQ(st, kStatusInsufficientResources);
    // The ones inside keep working, and a closed one makes room.
    uint8_t in = 4, out = 0;
    uint32_t n = 0;
    EXPECT_TRUE(DeviceControl(b, kEcho, &in, 1, &out, 1, &n));
    CloseDevice(a);
    DeviceHandle c = kNoDevice;
    EXPECT_TRUE(Eventually([&] { return (c = OpenDevice("\\\\.\\Test-0")) != kNoDevice; }));
    CloseDevice(b);
    CloseDevice(c);
}

// A request that stops half way, or that breaks the format, ends its
// connection; a connection resting between requests is kept.
TEST_F(DeviceIoTest, StalledAndMalformedRequestsAreDropped) {
    DeviceLimits limits;
    limits.stallMs = 100;
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_, limits));
    const DeviceHandle idle = OpenDevice("\\\\.\\Test-0");
    ASSERT_NE(idle, kNoDevice);

    std::vector<uint8_t> halfHeader = U32s({0x71447950u, kEcho, 16});
    halfHeader.resize(10);
    std::vector<uint8_t> halfInput = U32s({0x71447950u, kEcho, 16, 16, 0, 1});
    const std::vector<uint8_t> cases[] = {
        halfHeader,
        halfInput,                                          // 4 of 16 input bytes
        U32s({0x71447950u, kEcho, 0, 4, 4, 9}),             // buffered, yet the output is sent
        U32s({0x71447950u, kRead, 0, 4, 0}),                // out-direct, yet the output is not sent
        U32s({0x12345678u, kEcho, 0, 0, 0}),                // not a request
    };
    for (const auto& bytes : cases) {
        RawClient raw(dir_.file("Test-0"));
        ASSERT_TRUE(raw.ok());
        raw.Send(bytes);
        EXPECT_TRUE(raw.ServerHungUp()) << bytes.size();
    }
    EXPECT_TRUE(Eventually([&] { return server.ConnectionCount("Test-0") == 1; }));
    uint8_t in = 7, out = 0;
    uint32_t n = 0;
    EXPECT_TRUE(DeviceControl(idle, kEcho, &in, 1, &out, 1, &n));
    EXPECT_EQ(out, 7);
    CloseDevice(idle);
}

// Requests in progress hold at most the server's budget: a header alone
// reserves what its request declares, and a request beyond the budget is
// refused until the memory is given back.
TEST_F(DeviceIoTest, HeldRequestMemoryIsBounded) {
    constexpr uint32_t kBudget = 64 * 1024;
    DeviceServer server(kBudget);
    ASSERT_TRUE(server.Publish("Test-0", device_));
    EXPECT_EQ(server.HeldRequestBytes(), 0u);

    auto raw = std::make_unique<RawClient>(dir_.file("Test-0"));
    ASSERT_TRUE(raw->ok());
    raw->Send(U32s({0x71447950u, kRead, 1, 48 * 1024, 48 * 1024}));  // and then nothing
    ASSERT_TRUE(Eventually([&] { return server.HeldRequestBytes() == 1 + 48 * 1024; }));

    std::vector<uint8_t> big(32 * 1024), small(1024);
    const uint8_t seed = 3;
    uint32_t n = 0, st = 0;
    DeviceHandle h = OpenDevice("\\\\.\\Test-0");
    EXPECT_FALSE(DeviceControl(h, kRead, &seed, 1, big.data(), static_cast<uint32_t>(big.size()), &n, &st));
    EXPECT_EQ(st, kStatusInsufficientResources);
    CloseDevice(h);
    h = OpenDevice("\\\\.\\Test-0");
    EXPECT_TRUE(DeviceControl(h, kRead, &seed, 1, small.data(), static_cast<uint32_t>(small.size()), &n));
    EXPECT_EQ(small[5], 8);

    raw.reset();  // the half-sent request goes, and its reservation with it
    ASSERT_TRUE(Eventually([&] { return server.HeldRequestBytes() == 0; }));
    EXPECT_TRUE(DeviceControl(h, kRead, &seed, 1, big.data(), static_cast<uint32_t>(big.size()), &n));
    EXPECT_EQ(n, big.size());
    EXPECT_TRUE(Eventually([&] { return server.HeldRequestBytes() == 0; }));  // given back after the reply
    CloseDevice(h);
}

TEST_F(DeviceIoTest, HangUpDuringAControlReachesTheHandler) {
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
    ASSERT_NE(h, kNoDevice);
    auto pending = std::async(std::launch::async, [&] {
        uint32_t n = 0;
        return DeviceControl(h, kBlock, nullptr, 0, nullptr, 0, &n);
    });
    ASSERT_TRUE(device_.blocked.Wait(10000));
    EXPECT_EQ(device_.hungUp.load(), 0);
    CloseDevice(h);
    EXPECT_TRUE(Eventually([&] { return device_.hungUp.load() == 1; }));
    ASSERT_TRUE(FinishesWithin(10000, pending));
    EXPECT_FALSE(pending.get());
    EXPECT_TRUE(Eventually([&] { return server.ConnectionCount("Test-0") == 0; }));
}

// A server that takes a request and never answers: the control fails with a
// time-out after the handle's limit and the connection is given up.
TEST_F(DeviceIoTest, ControlOfAStoppedServerTimesOut) {
    RawPeer peer(dir_.file("Raw-0"));
    ASSERT_TRUE(peer.ok());
    const DeviceHandle h = OpenRawPeer(peer, U32s({0x6F447950u, 0}));
    ASSERT_NE(h, kNoDevice);
    EXPECT_TRUE(SetDeviceControlTimeout(h, 150));
    EXPECT_FALSE(SetDeviceControlTimeout(kNoDevice, 150));
    uint8_t out[8];
    uint32_t n = 0, st = 0;
    const uint32_t pipe = 1;
    EXPECT_FALSE(DeviceControl(h, 0x22204E, &pipe, 4, out, sizeof out, &n, &st));
    EXPECT_EQ(st, kStatusIoTimeout);
    EXPECT_EQ(peer.Read(20 + 4 + 8).size(), 32u);
    EXPECT_TRUE(peer.Read(1).empty());  // the client hung up
    EXPECT_FALSE(DeviceControl(h, 0x22204E, &pipe, 4, out, sizeof out, &n, &st));
    EXPECT_EQ(st, kStatusDeviceNotConnected);
    CloseDevice(h);
}

// Devices in a folder that is a symlink, or that others may write to, are
// neither published nor opened: someone else could have planted them.
TEST_F(DeviceIoTest, UntrustedFoldersAreRefused) {
    const std::string real = dir_.file("real");
    const std::string link = dir_.file("link");
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    DeviceServer server;
    {
        ScopedEnv env("PYRAVELLE_DEVICE_DIR", real.c_str());
        ASSERT_TRUE(server.Publish("Test-0", device_));
        const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
        EXPECT_NE(h, kNoDevice);
        CloseDevice(h);
    }
    struct Case {
        const char* folder;
        mode_t mode;
    } cases[] = {{"link", 0700}, {"link/", 0700}, {"real", 0770}, {"real", 0707}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        ScopedEnv env("PYRAVELLE_DEVICE_DIR", dir_.file(c.folder).c_str());
        uint32_t st = 0;
        EXPECT_EQ(OpenDevice("\\\\.\\Test-0", &st), kNoDevice) << c.folder << " " << c.mode;
        EXPECT_EQ(st, kStatusAccessDenied);
        DeviceServer other;
        EXPECT_FALSE(other.Publish("Test-1", device_)) << c.folder << " " << c.mode;
    }
    ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
}

TEST_F(DeviceIoTest, SocketsAre0600WhateverTheUmask) {
    DeviceServer server;
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        // A folder the server makes itself (0700), and an existing one.
        const std::string made = dir_.file("made-" + std::to_string(mask)) + "/sub";
        for (const std::string& folder : {made, dir_.file("")}) {
            ScopedEnv env("PYRAVELLE_DEVICE_DIR", folder.c_str());
            const mode_t old = ::umask(mask);
            const bool published = server.Publish("Test-0", device_);
            ::umask(old);
            ASSERT_TRUE(published) << mask << " " << folder;
            struct stat st{};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << mask << " " << folder;
            ASSERT_EQ(::lstat((folder + "/Test-0").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << mask << " " << folder;
            const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
            EXPECT_NE(h, kNoDevice) << mask << " " << folder;
            CloseDevice(h);
            server.Remove("Test-0");
        }
    }
}

// A server that stopped (it listens, but takes and answers nothing): a chain
// of opens and controls under one limit gives up once, at that limit, and
// the rest of the chain fails at once instead of waiting step by step; a
// stop event ends the chain's waits at once.
TEST_F(DeviceIoTest, ChainOfCallsGivesUpAtOneLimit) {
    RawPeer stopped(dir_.file("Raw-0"));  // never accepts: opens wait for an answer that never comes
    ASSERT_TRUE(stopped.ok());
    {
        const uint64_t start = TickCount64();
        DeviceCallLimit limit(300);
        uint32_t st[3] = {};
        for (uint32_t& s : st) EXPECT_EQ(OpenDevice("\\\\.\\Raw-0", &s), kNoDevice);
        const uint64_t took = TickCount64() - start;
        EXPECT_GE(took, 250u);
        EXPECT_LT(took, kDeviceOpenTimeoutMs);  // one wait of 300 ms, not three of 5 s
        EXPECT_EQ(st[0], kStatusDeviceNotConnected);
        EXPECT_EQ(st[1], kStatusIoTimeout);
        EXPECT_EQ(st[2], kStatusIoTimeout);
        EXPECT_TRUE(limit.Over());
        // An inner scope never extends the outer one's limit.
        DeviceCallLimit inner(60000);
        EXPECT_TRUE(inner.Over());
    }

    // A control on a server that took the request and went silent ends when
    // the chain's stop event is set from another thread.
    DeviceServer server;
    ASSERT_TRUE(server.Publish("Test-0", device_));
    const DeviceHandle h = OpenDevice("\\\\.\\Test-0");
    ASSERT_NE(h, kNoDevice);
    Event stop(true);
    auto pending = std::async(std::launch::async, [&] {
        DeviceCallLimit limit(60000, &stop);
        uint8_t out[4];
        uint32_t n = 0, st = 0;
        const bool ok = DeviceControl(h, kBlock, nullptr, 0, out, sizeof out, &n, &st);
        // Stopped: the rest of the chain fails at once, opens too.
        uint32_t openStatus = 0;
        const DeviceHandle again = OpenDevice("\\\\.\\Test-0", &openStatus);
        return !ok && st == kStatusCancelled && again == kNoDevice && openStatus == kStatusCancelled;
    });
    ASSERT_TRUE(device_.blocked.Wait(10000));
    stop.Set();
    ASSERT_TRUE(FinishesWithin(5000, pending));
    EXPECT_TRUE(pending.get());
    EXPECT_TRUE(device_.sawCancel.load() || Eventually([&] { return device_.sawCancel.load(); }));
    CloseDevice(h);
}
