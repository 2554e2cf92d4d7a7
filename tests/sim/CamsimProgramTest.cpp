// pyravelle-camsim started as a process: what it publishes, cameras of each
// model opened and streamed through it, and a clean end.
#include "camera/device/CameraDevice.h"
#include "camera/device/CameraKind.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "sim/SimModels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The simulator as a child process with its standard output in a pipe.
class Camsim {
public:
    bool Start(const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            std::string program = PYRAVELLE_CAMSIM_PROGRAM;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
        return true;
    }

    // Reads output until a line holding `text` arrives; false at end of
    // output or after the time limit.
    bool WaitFor(const std::string& text, int timeoutMs) {
        const uint64_t end = pyr::TickCount64() + static_cast<uint64_t>(timeoutMs);
        while (output_.find(text) == std::string::npos) {
            const uint64_t now = pyr::TickCount64();
            if (now >= end) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(end - now)) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Sends the signal and waits (bounded) for the exit; the exit status, or
    // -1 when the process did not end in time.
    int Stop(int sig, int timeoutMs) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        const uint64_t end = pyr::TickCount64() + static_cast<uint64_t>(timeoutMs);
        int status = 0;
        while (pyr::TickCount64() < end) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pyr::SleepMs(20);
        }
        return -1;
    }

    int WaitExit(int timeoutMs) { return Stop(0, timeoutMs); }

    ~Camsim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// The address printed on the "published network" line that mentions `tag`.
uint32_t PrintedAddress(const std::string& output, const std::string& tag) {
    size_t pos = 0;
    while ((pos = output.find("published network ", pos)) != std::string::npos) {
        const size_t end = output.find('\n', pos);
        const std::string line = output.substr(pos, end - pos);
        pos = end;
        if (line.find(tag) == std::string::npos) continue;
        const size_t start = std::string("published network ").size();
        uint32_t address = 0;
        if (pyr::ParseIpv4(line.substr(start, line.find(' ', start) - start), &address)) return address;
    }
    return 0;
}

bool Connects(uint32_t address, uint16_t port) {
    pyr::TcpSocket s;
    return s.Connect(pyr::Ipv4Endpoint{address, port}, 3000) == pyr::NetResult::Ok;
}

TEST(CamsimProgram, PublishesEveryModelStreamsAtItsRateAndCleansUp) {
    pyrtest::TempDir dir;
    const std::string devices = dir.path() + "devices";
    ::setenv("PYRAVELLE_DEVICE_DIR", devices.c_str(), 1);
    constexpr double kFps = 20.0;
    Camsim sim;
    const std::string dataSets = dir.path() + "datasets/";
    ASSERT_TRUE(sim.Start({"--device-dir", devices, "--dataset-dir", dataSets, "--fps", "20", "--scene", "pattern",
                           "--net-auto"}));
    ASSERT_TRUE(sim.WaitFor("running until interrupted", 30000)) << sim.output();

    // Both network cameras listen on their loopback addresses.
    const uint32_t streamAddress = PrintedAddress(sim.output(), "(Lan2)");
    const uint32_t messageAddress = PrintedAddress(sim.output(), "(Lan3)");
    ASSERT_NE(streamAddress, 0u) << sim.output();
    ASSERT_NE(messageAddress, 0u) << sim.output();
    EXPECT_TRUE(Connects(streamAddress, 8888));
    EXPECT_TRUE(Connects(streamAddress, 8886));
    EXPECT_TRUE(Connects(messageAddress, 8886));

    // One device per simulated USB model; the two converter types on instances 0 and 1.
    std::vector<std::string> expected;
    for (int32_t t : pyrsim::SimulatedUsbCameraTypes()) {
        const std::string name = std::string(CameraModelForType(t)->baseName) + "-" + (t == 1 ? "1" : "0");
        expected.push_back(name);
        EXPECT_NE(sim.output().find("published " + name), std::string::npos) << sim.output();
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(devices), expected);

    for (int32_t t : pyrsim::SimulatedUsbCameraTypes()) {
        SCOPED_TRACE(testing::Message() << "Camera.Type " << t);
        const int instance = t == 1 ? 1 : 0;
        const CameraModelInfo* m = CameraModelForType(t);
        const CameraSize size = SizeClassInfo(m->sizeClass).defaults;
        CameraDevice d;
        ASSERT_TRUE(d.FillForCameraType(t));
        ASSERT_EQ(d.IsDevicePresent(instance), 1);
        ASSERT_EQ(d.Open(instance, 1), 0);
        if (m->kind == CameraKindPelund) {
            ASSERT_EQ(d.SetGeometry(size.th, size.ehs, size.eh, size.tv, size.evs, size.ev, 10), 0);
        } else {
            if (pyrsim::SimTypeTakesDataSet(t)) {
                // The simulator wrote the data set that matches its camera.
                const std::string path = dataSets + std::string(m->baseName) + "-0.cds";
                EXPECT_NE(sim.output().find("data set " + path), std::string::npos);
                EXPECT_EQ(d.LoadDataSet(pyr::Utf8ToUtf16(path).c_str()), 1);
            }
            ASSERT_EQ(d.SetWindow(0, 0, size.eh, size.ev, 0), 0);
        }
        ASSERT_EQ(d.SetTransferBits(1), 1);
        ASSERT_EQ(d.StartPreview(), 0);
        std::vector<uint16_t> frame(static_cast<size_t>(size.eh) * size.ev);
        // Count the new frames over a stretch of time: the camera is paced,
        // so it never runs far ahead of its rate, and it keeps streaming. A
        // loaded machine may deliver fewer: the stretch then goes on until
        // three frames came, within a bounded time.
        const uint64_t start = pyr::TickCount64();
        int frames = 0;
        auto counting = [&] {
            const uint64_t elapsed = pyr::TickCount64() - start;
            return (elapsed < 1500 || frames < 3) && elapsed < 20000;
        };
        while (counting()) {
            const int stat = d.GetPreviewStat();
            ASSERT_NE(stat, 1);
            if (stat == 3) {
                ASSERT_EQ(d.GetPreviewImage(frame.data(), 0, 0, 1, 0), 0);
                ++frames;
            }
        }
        const double seconds = static_cast<double>(pyr::TickCount64() - start) / 1000.0;
        EXPECT_GE(frames, 3);
        EXPECT_LE(frames, static_cast<int>(kFps * seconds * 1.5) + 3);
        EXPECT_EQ(d.StopPreview(), 0);
        d.Release();
    }

    EXPECT_EQ(sim.Stop(SIGTERM, 20000), 0);
    EXPECT_NE(sim.output().find("device folder"), std::string::npos);
    EXPECT_TRUE(FolderEntries(devices).empty());
    EXPECT_FALSE(Connects(streamAddress, 8888));
    EXPECT_FALSE(Connects(messageAddress, 8886));
    ::unsetenv("PYRAVELLE_DEVICE_DIR");
}

TEST(CamsimProgram, ChosenCamerasInstancesAndRefusals) {
    pyrtest::TempDir dir;
    const std::string devices = dir.path() + "devices";
    {
        Camsim sim;
        ASSERT_TRUE(sim.Start({"--device-dir", devices, "--no-net", "--camera", "8", "--camera", "0@5", "--instances", "2,3",
                               "--scene", "still", "--sensor-temp", "-10"}));
        ASSERT_TRUE(sim.WaitFor("running until interrupted", 30000)) << sim.output();
        EXPECT_EQ(FolderEntries(devices), (std::vector<std::string>{"DvikK30-5", "TvexK25-2", "TvexK25-3"}));
        ::setenv("PYRAVELLE_DEVICE_DIR", devices.c_str(), 1);
        CameraDevice d;
        ASSERT_TRUE(d.FillForCameraType(8));
        ASSERT_EQ(d.Open(3, 1), 0);
        uint16_t raw = 0;
        ASSERT_EQ(d.GetSensorRaw(&raw), 1);
        EXPECT_EQ(HalfDegreeTemperature(raw), -10.0f);
        d.Release();
        ::unsetenv("PYRAVELLE_DEVICE_DIR");
        EXPECT_EQ(sim.Stop(SIGINT, 20000), 0);
        EXPECT_TRUE(FolderEntries(devices).empty());
    }
    struct Bad { std::vector<std::string> args; } bad[] = {
        {{"--camera", "0", "--camera", "1@0"}},  // one device name twice
        {{"--camera", "14"}},
        {{"--camera", "8@8"}},
        {{"--camera", "6"}},                    // no simulator for it
        {{"--fps", "-1"}},
        {{"--scene", "fog"}},
        {{"--instances", "0,,1"}},
        {{"--bogus"}},
        {{"--net-stream", "10.0.0.1"}},
        {{"--net-message", "127.0.0.0"}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args[0] + " " + (b.args.size() > 1 ? b.args[1] : ""));
        Camsim sim;
        std::vector<std::string> args = {"--device-dir", devices, "--no-net"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        ASSERT_TRUE(sim.Start(args));
        EXPECT_EQ(sim.WaitExit(20000), 2);
        EXPECT_TRUE(FolderEntries(devices).empty());
    }
}

} // namespace
