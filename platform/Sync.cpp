/*
 * Implements events as a flag per event, all guarded by one shared mutex and woken through one
 * shared condition variable. Each Set wakes every waiter, and each waiter re-checks only its own
 * events. WaitAny scans its events in index order under the lock and consumes an auto-reset event
 * as it takes it. A manual-reset event can also own an eventfd whose readability SyncPollFdLocked
 * keeps in step with the flag on every Set and Reset.
 */
#include "platform/Sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pyr {

namespace {
// One lock and one condition serve every event: waits on several events at
// once stay simple, and events are set a few hundred times a second at most.
std::mutex& Lock() { static std::mutex m; return m; }
std::condition_variable& Cond() { static std::condition_variable c; return c; }
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

Event::~Event() {
    if (pollFd_ >= 0) ::close(pollFd_);
}

void Event::SyncPollFdLocked() {
    if (pollFd_ < 0) return;
    // Drain the counter, then make it readable again while the event is set.
    uint64_t v = 0;
    (void)!::read(pollFd_, &v, sizeof v);
    if (set_) {
        v = 1;
        (void)!::write(pollFd_, &v, sizeof v);
    }
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(Lock());
        set_ = true;
        SyncPollFdLocked();
    }
    // Notified after the lock is released, so woken waiters do not block on it straight away.
    // notify_all is needed because waiters on other events share this condition.
    Cond().notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(Lock());
    set_ = false;
    SyncPollFdLocked();
}

bool Event::TakeLocked() {
    if (!set_) return false;
    // An auto-reset event is consumed here. It never has an eventfd, because PollFd does not
    // create one for it.
    if (!manual_) set_ = false;
    return true;
}

bool Event::Wait(uint32_t timeoutMs) {
    Event* self = this;
    // A wait on one event is WaitAny over a one-element array, where index 0 means the event was
    // taken.
    return WaitAny(&self, 1, timeoutMs) == 0;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> g(Lock());
    return set_;
}

int Event::PollFd() {
    if (!manual_) return -1;
    std::lock_guard<std::mutex> g(Lock());
    if (pollFd_ < 0) {
        // If eventfd fails, pollFd_ stays -1 and the sync does nothing, so a later call tries to
        // create it again.
        pollFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        SyncPollFdLocked();
    }
    return pollFd_;
}

int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(Lock());
    auto take = [&]() -> int {
        for (size_t i = 0; i < count; ++i)
            if (events[i] && events[i]->TakeLocked()) return static_cast<int>(i);
        return kWaitTimeout;
    };
    int got = take();
    // A zero timeout only polls once.
    if (got != kWaitTimeout || timeoutMs == 0) return got;
    if (timeoutMs == kInfinite) {
        for (;;) {
            // Spurious wake-ups and wakes for unrelated events loop back to another scan.
            Cond().wait(g);
            if ((got = take()) != kWaitTimeout) return got;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // After the deadline one last scan still catches an event that was set just as time ran
        // out.
        if (Cond().wait_until(g, deadline) == std::cv_status::timeout) return take();
        if ((got = take()) != kWaitTimeout) return got;
    }
}

uint64_t TickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool MarkThreadBatch() {
    sched_param param{};
    param.sched_priority = 0;
    // SCHED_BATCH accepts only priority 0.
    return ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param) == 0;
}

} // namespace pyr
