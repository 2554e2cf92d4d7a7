/*
 * Sends debug text to an installed sink, or else appends it to the file named by
 * PYRAVELLE_DEBUG_LOG, all under one mutex, so pieces from different threads do not interleave.
 */
#include "platform/DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace pyr {

namespace {

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& Sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}

} // namespace

void DebugOutput(std::string_view text) {
    std::lock_guard<std::mutex> lock(LogMutex());
    if (Sink()) {
        // The sink runs with the lock held, so it must not call DebugOutput or SetDebugOutputSink
        // itself.
        Sink()(text);
        return;
    }
    const char* path = std::getenv("PYRAVELLE_DEBUG_LOG");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void SetDebugOutputSink(std::function<void(std::string_view)> sink) {
    std::lock_guard<std::mutex> lock(LogMutex());
    Sink() = std::move(sink);
}

} // namespace pyr
