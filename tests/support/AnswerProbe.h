// Measures how long the user-interface thread takes to answer: a timer of a
// short interval runs on that thread, and each time it fires the probe notes
// how much longer than the interval the thread was away.
//
// What counts is the time the thread itself spent away (working or blocked in
// a wait), not the time it stood ready while the machine ran other work: the
// kernel's count of the thread's run-queue wait (schedstat) is taken off each
// gap, so a test on a machine loaded with twice as many jobs as cores still
// measures the program and not the scheduler. Where the kernel keeps no such
// count, the whole gap counts. The clock and the count are read as one
// snapshot (read again when the thread waited for a processor between them),
// so a wait is never put in one gap by the clock and in the next by the count.
//
// The same holds for the thread blocked on another thread of the program
// that stood ready without a processor: a lock that thread held, or the
// last steps of a thread being ended. While the interface thread is
// blocked, the longest run-queue wait of any one other thread of the process
// in the same gap is left out too (never more than the time blocked). A wait
// on a camera or a disk is not another thread's, and still counts whole.
//
// The longest gap is kept with what made it up (time on a processor, time
// blocked, the other threads' wait left out, page faults that read from the
// disk), which the tests print when it is too long.
//
// Threading: made, started and read on the user-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pyrtest {

// The user-interface thread answers within this: its own time away, not the
// time it waits for a processor on a loaded machine. A sanitizer build runs
// that thread's own work, painting and the windows' timers, several times
// slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kAnswerWithinMs = 2500;
#else
constexpr int64_t kAnswerWithinMs = 100;
#endif

// This thread's time on a processor and its time stood ready to run without
// one, in nanoseconds; false where the kernel keeps no such count.
inline bool ThreadSchedTimes(int64_t* onCpuNs, int64_t* readyNs) {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (f == nullptr) return false;
    unsigned long long onCpu = 0, waiting = 0;
    const int got = std::fscanf(f, "%llu %llu", &onCpu, &waiting);
    std::fclose(f);
    if (got != 2) return false;
    *onCpuNs = static_cast<int64_t>(onCpu);
    *readyNs = static_cast<int64_t>(waiting);
    return true;
}

// Nanoseconds each other thread of the process has stood ready to run
// without a processor, by thread id.
inline std::map<long, int64_t> OtherThreadsRunQueueWaitNs() {
    std::map<long, int64_t> waits;
    const long self = static_cast<long>(syscall(SYS_gettid));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return waits;
    while (const dirent* e = readdir(tasks)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == self) continue;
        const std::string path = "/proc/self/task/" + std::string(e->d_name) + "/schedstat";
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) continue;
        unsigned long long onCpu = 0, waiting = 0;
        if (std::fscanf(f, "%llu %llu", &onCpu, &waiting) == 2) waits[tid] = static_cast<int64_t>(waiting);
        std::fclose(f);
    }
    closedir(tasks);
    return waits;
}

// Nanoseconds this thread has stood ready to run without a processor, or -1.
inline int64_t ThreadRunQueueWaitNs() {
    int64_t onCpu = 0, ready = 0;
    return ThreadSchedTimes(&onCpu, &ready) ? ready : -1;
}

class AnswerProbe {
public:
    explicit AnswerProbe(int intervalMs) : intervalMs_(intervalMs) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    }

    void Start() {
        clock_.start();
        last_ = Take();
        gapPhases_ = phase_;
        timer_.start(intervalMs_);
    }
    void Stop() { timer_.stop(); }

    // What the test is doing now; the longest gap is reported with every
    // phase it spanned (a test that goes through phases without letting the
    // thread answer puts them all in one gap).
    void SetPhase(std::string phase) {
        phase_ = std::move(phase);
        gapPhases_ += (gapPhases_.empty() ? "" : ", then ") + phase_;
    }

    // Longest time in milliseconds the thread was away beyond the interval.
    int64_t Longest() const { return longest_; }
    const std::string& LongestPhase() const { return longestPhase_; }
    // Run-queue wait taken off the gaps in all, in milliseconds.
    int64_t ReadyWaitMs() const { return readyWaitNs_ / 1000000; }
    // What the longest gap was made of, for a test's failure message.
    std::string LongestMadeOf() const {
        std::ostringstream s;
        s << "longest gap " << longest_ << " ms beyond the " << intervalMs_ << " ms interval (" << longestPhase_
          << "): " << longestSplit_.onCpuNs / 1000000 << " ms on a processor, "
          << longestSplit_.blockedNs / 1000000 << " ms blocked or idle, of which "
          << longestSplit_.othersReadyNs / 1000000
          << " ms while another thread stood ready without a processor (left out), "
          << longestSplit_.readyNs / 1000000 << " ms ready without a processor (left out), " << longestSplit_.diskFaults
          << " page faults read from the disk; " << ReadyWaitMs() << " ms of ready waiting left out in all";
        return s.str();
    }

private:
    struct Snapshot {
        int64_t clockNs = 0;
        int64_t onCpuNs = 0;
        int64_t readyNs = -1;  // -1: not counted here
        int64_t diskFaults = 0;
        std::map<long, int64_t> othersReadyNs;
    };
    struct Split {
        int64_t onCpuNs = 0;
        int64_t readyNs = 0;
        int64_t blockedNs = 0;
        int64_t othersReadyNs = 0;  // the longest of one other thread, at most blockedNs
        int64_t diskFaults = 0;
    };

    Snapshot Take() const {
        Snapshot s;
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0) s.diskFaults = usage.ru_majflt;
        s.othersReadyNs = OtherThreadsRunQueueWaitNs();
        for (int attempt = 0; attempt < 8; ++attempt) {
            int64_t cpu0 = 0, ready0 = 0, cpu1 = 0, ready1 = 0;
            if (!ThreadSchedTimes(&cpu0, &ready0)) {
                s.clockNs = clock_.nsecsElapsed();
                s.readyNs = -1;
                return s;
            }
            s.clockNs = clock_.nsecsElapsed();
            if (!ThreadSchedTimes(&cpu1, &ready1)) break;
            s.onCpuNs = cpu1;
            s.readyNs = ready1;
            // No wait for a processor between the two counts: the clock's
            // reading lies with this count.
            if (ready1 == ready0) return s;
        }
        return s;
    }

    void Tick() {
        const Snapshot now = Take();
        Split split;
        const int64_t gapNs = now.clockNs - last_.clockNs;
        if (now.readyNs >= 0 && last_.readyNs >= 0) {
            split.readyNs = now.readyNs - last_.readyNs;
            split.onCpuNs = now.onCpuNs - last_.onCpuNs;
        }
        split.blockedNs = std::max<int64_t>(gapNs - split.readyNs - split.onCpuNs, 0);
        split.diskFaults = now.diskFaults - last_.diskFaults;
        if (now.readyNs >= 0) {
            for (const auto& [tid, wait] : now.othersReadyNs) {
                const auto before = last_.othersReadyNs.find(tid);
                const int64_t waited = wait - (before == last_.othersReadyNs.end() ? 0 : before->second);
                split.othersReadyNs = std::max(split.othersReadyNs, waited);
            }
            split.othersReadyNs = std::min(split.othersReadyNs, split.blockedNs);
        }
        readyWaitNs_ += split.readyNs;
        last_ = now;
        const int64_t away = (gapNs - split.readyNs - split.othersReadyNs) / 1000000 - intervalMs_;
        if (away > longest_) {
            longest_ = away;
            longestPhase_ = gapPhases_;
            longestSplit_ = split;
        }
        gapPhases_ = phase_;
    }

    const int intervalMs_;
    QTimer timer_;
    QElapsedTimer clock_;
    Snapshot last_;
    int64_t longest_ = 0;
    int64_t readyWaitNs_ = 0;
    Split longestSplit_;
    std::string phase_;
    std::string gapPhases_;  // the phases since the last tick
    std::string longestPhase_;
};

}  // namespace pyrtest
