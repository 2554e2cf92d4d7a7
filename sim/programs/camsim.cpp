// pyravelle-camsim: publishes simulated cameras so that the program can open
// cameras on a machine without camera drivers. Runs until it is interrupted
// (Ctrl+C) or terminated; the published devices go away when it ends.
#include "camera/device/CameraKind.h"
#include "platform/DeviceIo.h"
#include "platform/Folders.h"
#include "sim/DataSetWriter.h"
#include "sim/SimModels.h"
#include "sim/net/SimNetCamera.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

// One camera to publish: a type below kCameraTypeCount and an instance from 0 to 7. instanceGiven
// records that the instance came from an explicit @N, which makes --instances leave the choice as
// it is.
struct CameraChoice {
    int32_t type = 0;
    int instance = 0;
    bool instanceGiven = false;
};

// The parsed command line. Some fields use sentinels instead of flags: bodies -1 and hot -1000
// mean "keep the scene's default" and are only applied when main sees bodies >= 0 or hot > -1000.
// The background temperatures are used only when backgroundGiven is set.
struct Options {
    std::vector<CameraChoice> cameras;
    std::vector<int> instances;
    double fps = 30.0;
    std::string scene = "moving";
    uint32_t seed = 1;
    int bodies = -1;
    double hot = -1000.0;
    double backgroundLow = 0, backgroundHigh = 0;
    bool backgroundGiven = false;
    double sensorCelsius = 30.0;
    std::string deviceDir;
    std::string dataSetDir;
    bool list = false;
    // Network cameras: on by default at fixed loopback addresses.
    bool net = true;
    bool netAuto = false;       // first free loopback addresses instead
    // Set by --net-stream, --net-message or --net-auto. When it is set, a network camera that
    // cannot start ends the program with exit code 1 instead of being skipped.
    bool netGiven = false;      // an address was chosen on the command line
    std::string streamAddress = kSimLanCameraAddress;
    std::string messageAddress = kSimNetCameraAddress;
};

void Usage(FILE* f) {
    std::fprintf(f,
        "Usage: pyravelle-camsim [options]\n"
        "Publishes simulated cameras until interrupted.\n"
        "\n"
        "  --camera TYPE[@N]     a camera of \"Camera.Type\" TYPE on instance N (default 0);\n"
        "                        repeat for more cameras. Without it: every simulated\n"
        "                        USB model (type 1 on instance 1, the others on 0).\n"
        "  --instances LIST      publish every chosen camera on each instance of LIST\n"
        "                        (comma-separated, 0 to 7)\n"
        "  --fps N               frames per second (default 30; 0 = as fast as read)\n"
        "  --scene NAME          moving (default), still (no moving bodies, no noise)\n"
        "                        or pattern (a numbered test pattern)\n"
        "  --seed N              scene seed (default 1)\n"
        "  --bodies N            number of warm moving bodies\n"
        "  --hot C               hot spot temperature in degrees Celsius\n"
        "  --background LOW:HIGH background temperatures in degrees Celsius\n"
        "  --sensor-temp C       internal temperature the cameras report (default 30)\n"
        "  --net-stream ADDR     loopback address of the simulated network camera of\n"
        "                        types 2 and 3 (port 8888 frames, 8886 commands;\n"
        "                        default 127.0.0.2; any 127.A.B.C)\n"
        "  --net-message ADDR    loopback address of the simulated network camera of\n"
        "                        types 4 and 5 (port 8886; default 127.0.0.3)\n"
        "  --net-auto            network cameras on free loopback addresses\n"
        "  --no-net              no network cameras\n"
        "  --dataset-dir DIR     where the calibration data sets of the simulated\n"
        "                        types 10 and 11 are written (default: the user data\n"
        "                        folder's SimDataSets)\n"
        "  --device-dir DIR      device folder (default: $PYRAVELLE_DEVICE_DIR, else\n"
        "                        $XDG_RUNTIME_DIR/pyravelle-devices)\n"
        "  --list                list the camera types and exit\n"
        "  --help                this text\n");
}

// Reads a base-10 long and accepts it only when the whole string is consumed and the value lies in
// [lo, hi] inclusive. For example, "" fails because end == s, "8x" fails at *end, and an
// out-of-range long fails through errno. out is left untouched on failure.
bool ParseInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseDouble(const char* s, double& out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // !(v == v) rejects NaN, because NaN never compares equal to itself. Infinities still pass.
    if (end == s || *end != '\0' || !(v == v)) return false;
    out = v;
    return true;
}

// The text before '@' is the type. With no '@', substr(0, npos) is the whole argument. For
// example, "3@2" gives type 3, instance 2 and instanceGiven. "3@" fails because the instance text
// is empty. "3" keeps instance 0 with instanceGiven false.
bool ParseCamera(const std::string& arg, CameraChoice& c) {
    const size_t at = arg.find('@');
    long type = 0, instance = 0;
    if (!ParseInt(arg.substr(0, at).c_str(), 0, kCameraTypeCount - 1, type)) return false;
    c.type = static_cast<int32_t>(type);
    if (at != std::string::npos) {
        if (!ParseInt(arg.substr(at + 1).c_str(), 0, 7, instance)) return false;
        c.instance = static_cast<int>(instance);
        c.instanceGiven = true;
    }
    return true;
}

// 0: run; 1: exit with success (help, list); 2: bad arguments.
int ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value by advancing i, so the value is not read as an option on the
        // next round. Returns false when the option is the last argument.
        auto value = [&](const char*& v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pyravelle-camsim: %s needs a value\n", a.c_str());
                return false;
            }
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        long n = 0;
        // Returns 1 at once, so arguments after --help are never checked.
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 1;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--camera") {
            CameraChoice c;
            if (!value(v)) return 2;
            if (!ParseCamera(v, c)) {
                std::fprintf(stderr, "pyravelle-camsim: bad camera \"%s\" (TYPE 0 to 13, instance 0 to 7)\n", v);
                return 2;
            }
            o.cameras.push_back(c);
        } else if (a == "--instances") {
            if (!value(v)) return 2;
            std::string list = v;
            size_t pos = 0;
            // Each pass parses up to the next comma, or to the end of the string. For example,
            // "1,3" gives "1" (pos 0 to 1), then "3" (pos 2 to 3), and pos 4 ends the loop. A
            // trailing or doubled comma makes an empty piece, which ParseInt rejects. Repeated
            // instances are kept.
            while (pos <= list.size()) {
                const size_t comma = std::min(list.find(',', pos), list.size());
                if (!ParseInt(list.substr(pos, comma - pos).c_str(), 0, 7, n)) {
                    std::fprintf(stderr, "pyravelle-camsim: bad instance list \"%s\"\n", v);
                    return 2;
                }
                o.instances.push_back(static_cast<int>(n));
                pos = comma + 1;
            }
        } else if (a == "--fps") {
            // A rate of 0 is accepted and passed to the USB cameras as is. The network cameras are
            // given at least 1 further down.
            if (!value(v) || !ParseDouble(v, o.fps) || o.fps < 0 || o.fps > 1000) {
                std::fprintf(stderr, "pyravelle-camsim: bad frame rate\n");
                return 2;
            }
        } else if (a == "--scene") {
            if (!value(v)) return 2;
            o.scene = v;
            if (o.scene != "moving" && o.scene != "still" && o.scene != "pattern") {
                std::fprintf(stderr, "pyravelle-camsim: unknown scene \"%s\"\n", v);
                return 2;
            }
        } else if (a == "--seed") {
            // The upper bound keeps the seed within a positive int. main adds a per-camera offset
            // to it.
            if (!value(v) || !ParseInt(v, 0, 0x7FFFFFFF, n)) {
                std::fprintf(stderr, "pyravelle-camsim: bad seed\n");
                return 2;
            }
            o.seed = static_cast<uint32_t>(n);
        } else if (a == "--bodies") {
            if (!value(v) || !ParseInt(v, 0, 100, n)) {
                std::fprintf(stderr, "pyravelle-camsim: bad number of bodies\n");
                return 2;
            }
            o.bodies = static_cast<int>(n);
        } else if (a == "--hot") {
            if (!value(v) || !ParseDouble(v, o.hot)) {
                std::fprintf(stderr, "pyravelle-camsim: bad hot spot temperature\n");
                return 2;
            }
        } else if (a == "--background") {
            if (!value(v)) return 2;
            const std::string s = v;
            const size_t colon = s.find(':');
            if (colon == std::string::npos || !ParseDouble(s.substr(0, colon).c_str(), o.backgroundLow) ||
                !ParseDouble(s.substr(colon + 1).c_str(), o.backgroundHigh)) {
                std::fprintf(stderr, "pyravelle-camsim: bad background \"%s\" (LOW:HIGH)\n", v);
                return 2;
            }
            o.backgroundGiven = true;
        } else if (a == "--sensor-temp") {
            if (!value(v) || !ParseDouble(v, o.sensorCelsius)) {
                std::fprintf(stderr, "pyravelle-camsim: bad sensor temperature\n");
                return 2;
            }
        } else if (a == "--net-stream" || a == "--net-message") {
            if (!value(v)) return 2;
            // Any host of the loopback network (what --net-auto chose before can
            // be given again after a restart).
            uint32_t address = 0;
            if (!pyr::ParseIpv4(v, &address) || (address >> 24) != 127 || address == pyr::Ipv4(127, 0, 0, 0) ||
                address == pyr::Ipv4(127, 255, 255, 255)) {
                std::fprintf(stderr, "pyravelle-camsim: %s takes a loopback address 127.A.B.C\n", a.c_str());
                return 2;
            }
            (a == "--net-stream" ? o.streamAddress : o.messageAddress) = v;
            o.netGiven = true;
        } else if (a == "--net-auto") {
            // --net-auto also counts as a chosen address, so failing to find a free loopback
            // address is fatal.
            o.netAuto = true;
            o.netGiven = true;
        } else if (a == "--no-net") {
            o.net = false;
        } else if (a == "--dataset-dir") {
            if (!value(v)) return 2;
            o.dataSetDir = v;
            // A slash is appended because the data set path is built by plain concatenation of
            // this folder and the file name.
            if (!o.dataSetDir.empty() && o.dataSetDir.back() != '/') o.dataSetDir += '/';
        } else if (a == "--device-dir") {
            if (!value(v)) return 2;
            o.deviceDir = v;
        } else {
            std::fprintf(stderr, "pyravelle-camsim: unknown option \"%s\" (see --help)\n", a.c_str());
            return 2;
        }
    }
    return 0;
}

// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path) {
    // Calls mkdir on every prefix that ends before a '/' and on the whole path. Starting at 1
    // skips the root slash of an absolute path. EEXIST is ignored, so the final stat decides: a
    // plain file of that name makes the result false. For example, "a/b/" tries "a", "a/b" and
    // then "a/b/".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For every type below kCameraTypeCount, prints either its device base name and frame size (when
// the type is in the simulated USB list) or "not simulated". The membership test is a linear scan
// of that list.
void ListTypes() {
    const std::vector<int32_t> simulated = pyrsim::SimulatedUsbCameraTypes();
    for (int32_t t = 0; t < kCameraTypeCount; ++t) {
        const CameraModelInfo* m = CameraModelForType(t);
        bool usb = false;
        for (int32_t s : simulated) usb = usb || s == t;
        if (usb) {
            const pyrsim::SimFrameSize f = pyrsim::SimUsbFrameSize(t);
            // The name and base name are printed with an explicit length from size() and data(),
            // so no terminating zero is needed.
            std::printf("%2d  %-18.*s USB  device %.*s-N, frames %d x %d\n", t, static_cast<int>(m->name.size()),
                        m->name.data(), static_cast<int>(m->baseName.size()), m->baseName.data(), f.width, f.height);
        } else {
            std::printf("%2d  %-18.*s not simulated\n", t, static_cast<int>(m->name.size()), m->name.data());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = ParseArgs(argc, argv, o);
    // ParseArgs returns 1 after --help, which counts as success.
    if (parsed == 1) return 0;
    if (parsed == 2) return 2;
    // --list exits before any device is published or any network camera is started.
    if (o.list) {
        ListTypes();
        return 0;
    }
    // The usage text names $PYRAVELLE_DEVICE_DIR as the device folder's default. --device-dir is
    // therefore passed on by overwriting that variable before pyr::DeviceFolder is called and the
    // cameras publish.
    if (!o.deviceDir.empty()) ::setenv("PYRAVELLE_DEVICE_DIR", o.deviceDir.c_str(), 1);

    // The cameras to publish.
    std::vector<CameraChoice> chosen = o.cameras;
    // With no --camera, every simulated USB type is chosen. Type 1 goes on instance 1 and the
    // others on 0.
    if (chosen.empty()) {
        for (int32_t t : pyrsim::SimulatedUsbCameraTypes()) {
            CameraChoice c;
            c.type = t;
            // Both converter-connected types answer to the same device name.
            c.instance = t == 1 ? 1 : 0;
            chosen.push_back(c);
        }
    }
    // Choices without an explicit @N are copied once for each listed instance, and their default
    // instance is replaced. Choices with @N stay single. For example, --instances 0,2 with the
    // defaults publishes each type on instances 0 and 2.
    if (!o.instances.empty()) {
        std::vector<CameraChoice> spread;
        for (const CameraChoice& c : chosen) {
            if (c.instanceGiven) {
                spread.push_back(c);
                continue;
            }
            for (int n : o.instances) {
                CameraChoice d = c;
                d.instance = n;
                spread.push_back(d);
            }
        }
        chosen = spread;
    }

    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t stopSignals;
    // The mask is inherited by threads started later. Without it, one of these signals could land
    // on a camera thread and take its default action instead of waking sigwait.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Owns the published USB cameras. Destroying the vector, including on an early return, removes
    // their devices.
    std::vector<std::unique_ptr<pyrsim::SimCamera>> cameras;
    std::map<std::string, int32_t> names;
    const std::string folder = pyr::DeviceFolder();
    for (const CameraChoice& c : chosen) {
        pyrsim::SimCameraConfig config;
        config.instance = c.instance;
        config.framesPerSecond = o.fps;
        // Offsetting by the camera's index gives each camera its own scene.
        config.scene.seed = o.seed + static_cast<uint32_t>(cameras.size());
        if (o.scene == "still") {
            config.scene.bodies = 0;
            config.scene.noiseRaw = 0.0;
        }
        // This is applied after the "still" settings, so an explicit --bodies overrides still's 0
        // bodies.
        if (o.bodies >= 0) config.scene.bodies = o.bodies;
        if (o.hot > -1000.0) config.scene.hotSpotTemperature = o.hot;
        if (o.backgroundGiven) {
            config.scene.backgroundLow = o.backgroundLow;
            config.scene.backgroundHigh = o.backgroundHigh;
        }
        const CameraModelInfo* m = CameraModelForType(c.type);
        // The calibrated cameras carry the fixed pattern of a data set written
        // here, so that opening one with that data set gives a flat picture.
        uint32_t dataSetSeed = 0;
        std::string dataSetPath;
        if (pyrsim::SimTypeTakesDataSet(c.type)) {
            const std::string dir = o.dataSetDir.empty() ? pyr::UserDataFolder() + "SimDataSets/" : o.dataSetDir;
            // The instance is below 8, so type * 8 + instance is distinct for every pair. For
            // example, type 10 on instance 2 gets seed 1082.
            const uint32_t seed = 1000u + static_cast<uint32_t>(c.type) * 8u + static_cast<uint32_t>(c.instance);
            dataSetPath = dir + std::string(m->baseName) + "-" + std::to_string(c.instance) + ".cds";
            // On failure, dataSetSeed stays 0 and the path is cleared. The camera is then made
            // without a fixed pattern, and no data set line is printed.
            if (MakeFolders(dir) &&
                pyrsim::WriteDataSetFile(dataSetPath,
                                         pyrsim::MakeSimulatedDataSet(m->sensorWidth, m->sensorHeight, seed))) {
                dataSetSeed = seed;
            } else {
                std::fprintf(stderr, "pyravelle-camsim: cannot write the data set %s; the camera sends no fixed pattern\n",
                             dataSetPath.c_str());
                dataSetPath.clear();
            }
        }
        std::unique_ptr<pyrsim::SimCamera> cam = pyrsim::MakeSimUsbCamera(c.type, config, dataSetSeed);
        if (!cam) {
            std::fprintf(stderr, "pyravelle-camsim: no simulator for camera type %d (%.*s)\n", c.type,
                         static_cast<int>(m->name.size()), m->name.data());
            return 2;
        }
        // Two choices that give the same device name end the program with exit code 2 before the
        // second one publishes. The message reports both types.
        auto [it, added] = names.emplace(cam->DeviceName(), c.type);
        if (!added) {
            std::fprintf(stderr, "pyravelle-camsim: types %d and %d both ask for device %s\n", it->second, c.type,
                         cam->DeviceName().c_str());
            return 2;
        }
        if (o.scene == "pattern") cam->SetTestPattern(true);
        pyrsim::SetSimSensorTemperature(*cam, o.sensorCelsius);
        std::string why;
        // A publish failure exits with 1, and the cameras already published are removed as the
        // vector is destroyed.
        if (!cam->Publish(&why)) {
            std::fprintf(stderr, "pyravelle-camsim: cannot publish %s in %s: %s\n", cam->DeviceName().c_str(),
                         folder.c_str(), why.c_str());
            return 1;
        }
        const pyrsim::SimFrameSize f = pyrsim::SimUsbFrameSize(c.type);
        std::printf("published %-10s type %2d  %-18.*s frames %d x %d\n", cam->DeviceName().c_str(), c.type,
                    static_cast<int>(m->name.size()), m->name.data(), f.width, f.height);
        if (!dataSetPath.empty()) std::printf("  data set %s\n", dataSetPath.c_str());
        cameras.push_back(std::move(cam));
    }

    // Network cameras: both designs. With the default addresses a port that
    // is taken only costs that camera; addresses given on the command line
    // must work.
    std::vector<std::unique_ptr<SimNetCamera>> netCameras;
    if (o.net) {
        // The table refers to the option strings by reference. o outlives the loop, so those
        // references stay valid.
        const struct {
            SimNetDesign design;
            const std::string& address;
            const char* what;
        } designs[] = {
            {SimNetDesign::Streaming, o.streamAddress, "types 2, 3  (Lan2) port 8888 frames, 8886 commands"},
            {SimNetDesign::Message, o.messageAddress, "types 4, 5  (Lan3) port 8886"},
        };
        for (const auto& d : designs) {
            std::unique_ptr<SimNetCamera> cam;
            // With --net-auto the configured addresses are ignored, and the chosen one is reported
            // through Address().
            if (o.netAuto) {
                cam = SimNetCamera::StartOnFreeLoopback(d.design);
            } else {
                cam = std::make_unique<SimNetCamera>(d.design, d.address);
                if (!cam->Start()) {
                    std::fprintf(stderr, "pyravelle-camsim: cannot serve the network camera at %s (error %d)\n",
                                 d.address.c_str(), cam->LastError());
                    cam.reset();
                }
            }
            // A failed camera is skipped only when no address was asked for on the command line.
            if (!cam) {
                if (o.netGiven) return 1;
                continue;
            }
            // Rounds to the nearest whole rate: 29.6 becomes 30, and anything below 1, including
            // 0, becomes 1.
            cam->SetFramesPerSecond(o.fps < 1.0 ? 1 : static_cast<int>(o.fps + 0.5));
            // The same moving scene as the USB cameras (the test pattern only
            // when asked for).
            if (o.scene != "pattern") {
                pyrsim::SceneOptions scene;
                // The seed count continues after the USB cameras and the earlier network camera,
                // so no two cameras share a scene seed.
                scene.seed = o.seed + static_cast<uint32_t>(cameras.size() + netCameras.size());
                if (o.scene == "still") {
                    scene.bodies = 0;
                    scene.noiseRaw = 0.0;
                }
                if (o.bodies >= 0) scene.bodies = o.bodies;
                if (o.hot > -1000.0) scene.hotSpotTemperature = o.hot;
                if (o.backgroundGiven) {
                    scene.backgroundLow = o.backgroundLow;
                    scene.backgroundHigh = o.backgroundHigh;
                }
                cam->UseScene(scene);
            }
            // Clamps to the range -200 to 300 °C and converts to half degrees. For example, 30.0
            // becomes 60, and 25.3 becomes 50.6, which lround makes 51.
            cam->SetTemperatureHalfDegrees(static_cast<int>(std::lround(std::clamp(o.sensorCelsius, -200.0, 300.0) * 2.0)));
            std::printf("published network %-10s %s\n", cam->Address().c_str(), d.what);
            netCameras.push_back(std::move(cam));
        }
    }

    std::printf("device folder %s\n", folder.c_str());
    std::printf("%zu USB and %zu network cameras at %.4g fps, scene %s; running until interrupted\n",
                cameras.size(), netCameras.size(), o.fps, o.scene.c_str());
    std::fflush(stdout);

    int sig = 0;
    // Blocks the main thread until SIGINT, SIGTERM or SIGHUP arrives. These signals were blocked
    // above so that sigwait receives them.
    sigwait(&stopSignals, &sig);
    std::printf("stopping (signal %d)\n", sig);
    std::fflush(stdout);
    // The network cameras are stopped and destroyed first, ending their threads. Clearing the USB
    // cameras afterwards removes their devices.
    for (auto& n : netCameras) n->Stop();
    netCameras.clear();
    cameras.clear();  // each camera removes its device
    return 0;
}
