// tolvexk08drv-host: runs the camera driver over simulated cameras and
// publishes each of its devices ("\\.\TvexK31-0", ...) until it is told to
// stop (SIGINT or SIGTERM).
//
//   tolvexk08drv-host [--cameras N] [--bus-threads N]
#include "driver/host/DriverHost.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool ParseCount(const char* text, unsigned low, unsigned high, unsigned* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || v < static_cast<long>(low) || v > static_cast<long>(high))
        return false;
    *out = static_cast<unsigned>(v);
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: tolvexk08drv-host [--cameras 0-32] [--bus-threads 1-8]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    pyr::usbsim::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cameras" && i + 1 < argc) {
            if (!ParseCount(argv[++i], 0, 32, &options.cameras))
                return Usage();
        } else if (arg == "--bus-threads" && i + 1 < argc) {
            if (!ParseCount(argv[++i], 1, 8, &options.busThreads))
                return Usage();
        } else {
            return Usage();
        }
    }

    // The signals are taken by sigwait below, never by a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    pyr::usbsim::DriverHost host(options);
    std::string error;
    if (!host.Start(&error)) {
        std::fprintf(stderr, "tolvexk08drv-host: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& name : host.Published())
        std::printf("published \\\\.\\%s\n", name.c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    host.Stop();
    std::printf("stopped\n");
    return 0;
}
