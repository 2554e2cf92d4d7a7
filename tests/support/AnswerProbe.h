// Measures how long the user-interface thread takes to answer: a timer of a
// short interval runs on that thread, and each time it fires the probe notes
// how much longer than the interval the thread was away.
//
// What counts is the time the thread itself spent away (working or blocked in
// a wait), not the time it stood ready while the machine ran other work: the
// kernel's count of the thread's run-queue wait (schedstat) is taken off each
// gap, so a test on a machine loaded with twice as many jobs as cores still
// measures the program and not the scheduler. Where the kernel keeps no such
// count, the whole gap counts.
//
// Threading: made, started and read on the user-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pyrtest {

// Nanoseconds this thread has stood ready to run without a processor, or -1.
inline int64_t ThreadRunQueueWaitNs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (f == nullptr) return -1;
    unsigned long long onCpu = 0, waiting = 0;
    const int got = std::fscanf(f, "%llu %llu", &onCpu, &waiting);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(waiting) : -1;
}

class AnswerProbe {
public:
    explicit AnswerProbe(int intervalMs) : intervalMs_(intervalMs) {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    }

    void Start() {
        since_.start();
        waitNs_ = ThreadRunQueueWaitNs();
        timer_.start(intervalMs_);
    }
    void Stop() { timer_.stop(); }

    // What the test is doing now; the longest gap is reported with it.
    void SetPhase(std::string phase) { phase_ = std::move(phase); }

    // Longest time in milliseconds the thread was away beyond the interval.
    int64_t Longest() const { return longest_; }
    const std::string& LongestPhase() const { return longestPhase_; }
    // Run-queue wait taken off the gaps in all, in milliseconds.
    int64_t ReadyWaitMs() const { return readyWaitMs_; }

private:
    void Tick() {
        int64_t gap = since_.restart() - intervalMs_;
        const int64_t wait = ThreadRunQueueWaitNs();
        if (wait >= 0 && waitNs_ >= 0) {
            const int64_t readyMs = (wait - waitNs_) / 1000000;
            readyWaitMs_ += readyMs;
            gap -= readyMs;
        }
        waitNs_ = wait;
        if (gap > longest_) {
            longest_ = gap;
            longestPhase_ = phase_;
        }
    }

    const int intervalMs_;
    QTimer timer_;
    QElapsedTimer since_;
    int64_t waitNs_ = -1;
    int64_t longest_ = 0;
    int64_t readyWaitMs_ = 0;
    std::string phase_;
    std::string longestPhase_;
};

}  // namespace pyrtest
