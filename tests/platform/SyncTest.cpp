/*
 * Checks pyr::Event in both kinds: Event(true) is manual reset and Event(false) is auto reset, and
 * an optional second argument sets the initial state. It also checks WaitAny over an array of
 * events, the poll descriptor that only manual-reset events have, and that TickCount64 moves
 * forward in milliseconds.
 */
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

using pyr::Event;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true);
    // Wait(0) only tests the state and never blocks.
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaiter) {
    Event e(false, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));

    std::atomic<int> woke{0};
    // One waiter allows 2 s and the other 300 ms. One Set of an auto-reset event must wake exactly
    // one of them, while the other times out.
    std::thread a([&] { if (e.Wait(2000)) ++woke; });
    std::thread b([&] { if (e.Wait(300)) ++woke; });
    pyr::SleepMs(50);
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 1);
}

TEST(Event, WaitTimesOutAfterAboutTheTime) {
    Event e(true);
    const uint64_t t0 = pyr::TickCount64();
    EXPECT_FALSE(e.Wait(60));
    const uint64_t waited = pyr::TickCount64() - t0;
    // 59 rather than 60 leaves 1 ms for tick rounding.
    EXPECT_GE(waited, 59u);
}

TEST(Event, WaitAnyReturnsLowestSetIndexAndTakesAutoReset) {
    Event stop(true), frame(false);
    Event* both[] = {&stop, &frame};
    EXPECT_EQ(pyr::WaitAny(both, 2, 0), pyr::kWaitTimeout);
    frame.Set();
    // WaitAny returns the index of the set event and takes the auto-reset one, clearing it.
    EXPECT_EQ(pyr::WaitAny(both, 2, 0), 1);
    EXPECT_FALSE(frame.IsSet());
    std::thread t([&] { pyr::SleepMs(20); stop.Set(); });
    EXPECT_EQ(pyr::WaitAny(both, 2, pyr::kInfinite), 0);
    t.join();
    // A manual-reset event stays set after WaitAny returns it.
    EXPECT_TRUE(stop.IsSet());
}

TEST(Event, PollFdFollowsManualResetState) {
    Event e(true);
    const int fd = e.PollFd();
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    e.Set();
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    e.Set();
    // Two Sets followed by one Reset leave the descriptor unreadable, so Sets are not counted.
    e.Reset();
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    Event autoReset(false);
    EXPECT_EQ(autoReset.PollFd(), -1);
}

TEST(Tick, IsMonotonic) {
    const uint64_t a = pyr::TickCount64();
    pyr::SleepMs(5);
    // 4 ms rather than 5 ms allows for tick rounding.
    EXPECT_GE(pyr::TickCount64(), a + 4);
}
