// pyravelle-camsim started as a process: what it publishes, cameras of each
// model opened and streamed through it, and a clean end.
#include "camera/device/CameraDevice.h"
#include "camera/device/CameraKind.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "sim/SimModels.h"
#include "sim/SimScene.h"
#include "support/CamsimProcess.h"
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using pyrtest::Camsim;
using pyrtest::PrintedAddress;

// Returns the entry names sorted, without "." and "..". A folder that cannot be opened gives an
// empty list, so the emptiness checks also pass once the folder is gone.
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


// True only when a connect succeeds within 3 s. Refusal and timeout both give false.
bool Connects(uint32_t address, uint16_t port) {
    pyr::TcpSocket s;
    return s.Connect(pyr::Ipv4Endpoint{address, port}, 3000) == pyr::NetResult::Ok;
}

TEST(CamsimProgram, PublishesEveryModelStreamsAtItsRateAndCleansUp) {
    pyrtest::TempDir dir;
    const std::string devices = dir.path() + "devices";
    ::setenv("PYRAVELLE_DEVICE_DIR", devices.c_str(), 1);
    // Must match the "--fps" value passed below. It sets the upper bound on counted frames.
    constexpr double kFps = 20.0;
    Camsim sim;
    const std::string dataSets = dir.path() + "datasets/";
    // With --net-auto no network addresses are passed in. The test reads them back from the
    // simulator's printed output.
    ASSERT_TRUE(sim.Start({"--device-dir", devices, "--dataset-dir", dataSets, "--fps", "20", "--scene", "pattern",
                           "--net-auto"}));
    ASSERT_TRUE(sim.WaitUntilRunning()) << sim.output();

    // Both network cameras listen on their loopback addresses.
    const uint32_t streamAddress = PrintedAddress(sim.output(), "(Lan2)");
    const uint32_t messageAddress = PrintedAddress(sim.output(), "(Lan3)");
    // A zero address fails the test here, before any connect is tried on it.
    ASSERT_NE(streamAddress, 0u) << sim.output();
    ASSERT_NE(messageAddress, 0u) << sim.output();
    // The stream address must accept on both 8888 and 8886, and the message address on 8886.
    EXPECT_TRUE(Connects(streamAddress, 8888));
    EXPECT_TRUE(Connects(streamAddress, 8886));
    EXPECT_TRUE(Connects(messageAddress, 8886));

    // One device per simulated USB model; the two converter types on instances 0 and 1.
    std::vector<std::string> expected;
    for (int32_t t : pyrsim::SimulatedUsbCameraTypes()) {
        // The device name is the model's base name, a dash and the instance, the same instance the
        // streaming loop below opens.
        const std::string name = std::string(CameraModelForType(t)->baseName) + "-" + (t == 1 ? "1" : "0");
        expected.push_back(name);
        EXPECT_NE(sim.output().find("published " + name), std::string::npos) << sim.output();
    }
    std::sort(expected.begin(), expected.end());
    // The folder holds exactly these devices and nothing else.
    EXPECT_EQ(FolderEntries(devices), expected);

    for (int32_t t : pyrsim::SimulatedUsbCameraTypes()) {
        SCOPED_TRACE(testing::Message() << "Camera.Type " << t);
        const int instance = t == 1 ? 1 : 0;
        const CameraModelInfo* m = CameraModelForType(t);
        // The stream is sized from the default size of the model's size class.
        const CameraSize size = SizeClassInfo(m->sizeClass).defaults;
        CameraDevice d;
        ASSERT_TRUE(d.FillForCameraType(t));
        ASSERT_EQ(d.IsDevicePresent(instance), 1);
        ASSERT_EQ(d.Open(instance, 1), 0);
        // The Pelund kind is set up through the full geometry call. Other kinds take a window of
        // eh by ev at the origin.
        if (m->kind == CameraKindPelund) {
            ASSERT_EQ(d.SetGeometry(size.th, size.ehs, size.eh, size.tv, size.evs, size.ev, 10), 0);
        } else {
            if (pyrsim::SimTypeTakesDataSet(t)) {
                // The simulator wrote the data set that matches its camera.
                const std::string path = dataSets + std::string(m->baseName) + "-0.cds";
                EXPECT_NE(sim.output().find("data set " + path), std::string::npos);
                // LoadDataSet takes a UTF-16 path and reports success as 1.
                EXPECT_EQ(d.LoadDataSet(pyr::Utf8ToUtf16(path).c_str()), 1);
            }
            ASSERT_EQ(d.SetWindow(0, 0, size.eh, size.ev, 0), 0);
        }
        // SetTransferBits reports success as 1, while Open, SetGeometry, SetWindow and
        // StartPreview report it as 0.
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
            // Counting runs for at least 1.5 s, longer until three frames have come, and never
            // past 20 s.
            return (elapsed < 1500 || frames < 3) && elapsed < 20000;
        };
        while (counting()) {
            const int stat = d.GetPreviewStat();
            // A status of 1 fails the test. Only 3 leads to fetching a frame, and other values
            // just poll again.
            ASSERT_NE(stat, 1);
            if (stat == 3) {
                ASSERT_EQ(d.GetPreviewImage(frame.data(), 0, 0, 1, 0), 0);
                ++frames;
            }
        }
        const double seconds = static_cast<double>(pyr::TickCount64() - start) / 1000.0;
        EXPECT_GE(frames, 3);
        // For example, at 20 fps over 1.5 s the nominal count is 30 frames and the bound is int(20
        // × 1.5 × 1.5) + 3 = 48.
        EXPECT_LE(frames, static_cast<int>(kFps * seconds * 1.5) + 3);
        EXPECT_EQ(d.StopPreview(), 0);
        d.Release();
    }

    // SIGTERM must give exit status 0 within 20 s.
    EXPECT_EQ(sim.Stop(SIGTERM, 20000), 0);
    EXPECT_NE(sim.output().find("device folder"), std::string::npos);
    // A clean exit removes every published device and closes the network listeners.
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
        // "0@5" names the instance directly, while type 8 takes instances 2 and 3 from
        // --instances. That gives the three names below, and it is why instance 3 of type 8 opens.
        ASSERT_TRUE(sim.Start({"--device-dir", devices, "--no-net", "--camera", "8", "--camera", "0@5", "--instances", "2,3",
                               "--scene", "still", "--sensor-temp", "-10"}));
        ASSERT_TRUE(sim.WaitUntilRunning()) << sim.output();
        EXPECT_EQ(FolderEntries(devices), (std::vector<std::string>{"DvikK30-5", "TvexK25-2", "TvexK25-3"}));
        ::setenv("PYRAVELLE_DEVICE_DIR", devices.c_str(), 1);
        CameraDevice d;
        ASSERT_TRUE(d.FillForCameraType(8));
        ASSERT_EQ(d.Open(3, 1), 0);
        uint16_t raw = 0;
        ASSERT_EQ(d.GetSensorRaw(&raw), 1);
        // The --sensor-temp value of -10 must come back exactly through the raw sensor reading.
        EXPECT_EQ(HalfDegreeTemperature(raw), -10.0f);
        d.Release();
        ::unsetenv("PYRAVELLE_DEVICE_DIR");
        // SIGINT ends the simulator cleanly too, with status 0.
        EXPECT_EQ(sim.Stop(SIGINT, 20000), 0);
        EXPECT_TRUE(FolderEntries(devices).empty());
    }
    // Each argument list below must end the simulator with status 2 and leave no device published.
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
    // A device folder someone could have planted: the simulator says so, and
    // publishes nothing.
    const std::string real = dir.path() + "real";
    const std::string link = dir.path() + "link";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    // The link points at a real empty folder, so anything published through the link would show up
    // in it.
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    {
        Camsim sim;
        ASSERT_TRUE(sim.Start({"--device-dir", link, "--no-net", "--camera", "8"}));
        // A refused device folder gives exit status 1, which is distinct from the 2 given for bad
        // arguments.
        EXPECT_EQ(sim.WaitExit(20000), 1);
        EXPECT_TRUE(sim.WaitFor("is a symbolic link", 5000)) << sim.output();
        // The link must not be reported as a folder held by another simulator.
        EXPECT_EQ(sim.output().find("another simulator"), std::string::npos) << sim.output();
        EXPECT_TRUE(FolderEntries(real).empty());
    }
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args[0] + " " + (b.args.size() > 1 ? b.args[1] : ""));
        Camsim sim;
        // --no-net keeps each run off the network, so only argument checking decides the outcome.
        // The device folder is shared and must be empty after every run.
        std::vector<std::string> args = {"--device-dir", devices, "--no-net"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        ASSERT_TRUE(sim.Start(args));
        EXPECT_EQ(sim.WaitExit(20000), 2);
        EXPECT_TRUE(FolderEntries(devices).empty());
    }
}

// The network cameras stream the same moving scene as the USB cameras: raw
// values of the scene's temperatures, and a picture that moves.
TEST(CamsimProgram, NetworkCamerasStreamTheMovingScene) {
    pyrtest::TempDir dir;
    Camsim sim;
    ASSERT_TRUE(sim.Start({"--device-dir", dir.path() + "devices", "--camera", "8", "--fps", "20", "--net-auto"}));
    ASSERT_TRUE(sim.WaitUntilRunning()) << sim.output();
    const uint32_t streamAddress = PrintedAddress(sim.output(), "(Lan2)");
    const uint32_t messageAddress = PrintedAddress(sim.output(), "(Lan3)");
    ASSERT_NE(streamAddress, 0u) << sim.output();
    ASSERT_NE(messageAddress, 0u) << sim.output();
    // Every pixel of the scene must fall between the raw values for 10 and 100 degrees.
    const uint16_t coolest = pyrsim::DefaultRawForTemperature(10.0);
    const uint16_t hottest = pyrsim::DefaultRawForTemperature(100.0);
    auto inScene = [&](const std::vector<uint16_t>& f) {
        return std::all_of(f.begin(), f.end(), [&](uint16_t v) { return v >= coolest && v <= hottest; });
    };
    // A frame is 320 × 240 16-bit pixels, so each frame read below is 153600 bytes.
    constexpr size_t kPixels = 320 * 240;
    // Streaming design: the start command, then frames back to back.
    {
        pyr::TcpSocket s;
        ASSERT_EQ(s.Connect({streamAddress, 8888}, 3000), pyr::NetResult::Ok);
        const uint8_t start[4] = {1, 0, 0, 0};
        ASSERT_EQ(s.SendAll(start, sizeof start, 3000), pyr::NetResult::Ok);
        std::vector<uint16_t> first(kPixels), later(kPixels);
        ASSERT_EQ(s.RecvAll(first.data(), kPixels * 2, 5000), pyr::NetResult::Ok);
        // Twenty more frames are read back to back and only the last is kept. Because the scene
        // moves, it must differ from the first.
        for (int i = 0; i < 20; ++i) ASSERT_EQ(s.RecvAll(later.data(), kPixels * 2, 5000), pyr::NetResult::Ok);
        EXPECT_TRUE(inScene(first));
        EXPECT_TRUE(inScene(later));
        EXPECT_NE(first, later);
    }
    // Message design: a frame request, a 5-byte header, then the frame.
    {
        pyr::TcpSocket s;
        ASSERT_EQ(s.Connect({messageAddress, 8886}, 3000), pyr::NetResult::Ok);
        const uint8_t request[5] = {0, 0, 0, 5, 0};
        ASSERT_EQ(s.SendAll(request, sizeof request, 3000), pyr::NetResult::Ok);
        uint8_t header[5];
        std::vector<uint16_t> frame(kPixels);
        // The 5-byte header is read off the stream but its contents are not checked.
        ASSERT_EQ(s.RecvAll(header, sizeof header, 5000), pyr::NetResult::Ok);
        ASSERT_EQ(s.RecvAll(frame.data(), kPixels * 2, 5000), pyr::NetResult::Ok);
        EXPECT_TRUE(inScene(frame));
    }
    // SIGINT must end the simulator with status 0 within 20 s.
    EXPECT_EQ(sim.Stop(SIGINT, 20000), 0);
}

} // namespace
