// Events, waits and the millisecond clock: the thread primitives the camera
// layer, the capture threads and the network links are written against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pyr {

// Wait time that never runs out.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Result of WaitAny when the time ran out.
inline constexpr int kWaitTimeout = -1;

// An event in the manner of the system events: manual-reset events stay set
// until reset; auto-reset events release exactly one waiter and clear again.
class Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) set within the time; an auto-reset
    // event is cleared by the wait that takes it.
    bool Wait(uint32_t timeoutMs = kInfinite);
    // The state without waiting and without consuming it.
    bool IsSet() const;
    bool IsManualReset() const { return manual_; }

    // A descriptor that poll() reports readable while a manual-reset event is
    // set, so socket waits can end at once on a stop event. Created on first
    // use; -1 for auto-reset events or when it cannot be made.
    int PollFd();

private:
    friend int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);
    bool TakeLocked();
    void SyncPollFdLocked();

    const bool manual_;
    bool set_;
    int pollFd_ = -1;
};

// Waits until any of the events is set; returns its index (taking it when it
// is auto-reset), or kWaitTimeout. The lowest index wins when several are set.
int WaitAny(Event* const* events, size_t count, uint32_t timeoutMs);

// Monotonic milliseconds since an arbitrary start.
uint64_t TickCount64();
// The same cut to 32 bits (wraps after 49.7 days, as callers expect).
uint32_t TickCount();
void SleepMs(uint32_t ms);

// Marks the calling thread as one that works for throughput (a writer behind
// a queue): it keeps its fair share of the processor, but its wake-ups never
// preempt the thread that woke it. False when the system refused.
bool MarkThreadBatch();

} // namespace pyr
