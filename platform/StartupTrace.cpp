/*
 * Appends timestamped startup marks to the file named by PYRAVELLE_STARTUP_TRACE, reopening it in
 * append mode for each line. TraceStartupStage records stage names in a process-wide set under one
 * mutex, so each stage is written once until ResetStartupTrace empties the set. TraceStartupCount
 * takes the same mutex but never consults the set, so it writes on every call.
 */
#include "platform/StartupTrace.h"

#include "platform/FileAccess.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace pyr {

namespace {

struct TraceState {
    std::mutex lock;
    std::set<std::string> written;
};

TraceState& State() {
    // A function-local static is initialised once, even when the first marks come from several
    // threads at the same moment.
    static TraceState* s = new TraceState;  // marks may come while statics go
    return *s;
}

} // namespace

std::string StartupTraceLine(const char* stage, int64_t wallMicroseconds) {
    return std::string(stage) + " " + std::to_string(wallMicroseconds) + "\n";
}

void TraceStartupStage(const char* stage) {
    const char* path = std::getenv("PYRAVELLE_STARTUP_TRACE");
    // An unset or empty variable turns tracing off before any clock read or locking, and a null
    // stage is ignored.
    if (!path || !*path || !stage) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    TraceState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    // A stage already in the set returns here before the file is opened. The name is recorded
    // before the open, so if the open or write below fails, that stage is never retried.
    if (!s.written.insert(stage).second) return;
    const std::string line = StartupTraceLine(stage, now);
    const int fd = OpenFileWrite(path, O_APPEND);
    if (fd >= 0) {
        WriteFull(fd, line.data(), line.size());
        ::close(fd);
    }
}

void TraceStartupCount(const char* stage, uint64_t count) {
    const char* path = std::getenv("PYRAVELLE_STARTUP_TRACE");
    if (!path || !*path || !stage) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::string line = StartupTraceLine(stage, now);
    // The count goes before the trailing newline: "x 123\n" with count 4 becomes "x 123 4\n".
    line.insert(line.size() - 1, " " + std::to_string(count));
    TraceState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    // The lock is held across open, write and close, so lines from different threads never
    // interleave in the file.
    const int fd = OpenFileWrite(path, O_APPEND);
    if (fd >= 0) {
        WriteFull(fd, line.data(), line.size());
        ::close(fd);
    }
}

void ResetStartupTrace() {
    TraceState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.written.clear();
}

} // namespace pyr
