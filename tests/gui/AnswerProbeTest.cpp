// The probe the live-window tests use to see that the user-interface thread
// answers: it must count a thread that is blocked in a wait, so that a wait
// for a camera on that thread cannot pass for a loaded machine.
#include "AppFixture.h"
#include "support/AnswerProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <thread>

TEST(AnswerProbe, CountsTheTimeTheThreadIsBlockedInAWait) {
    const auto app = pyrtest::EnsureQApplication();
    pyrtest::AnswerProbe probe(10);
    probe.SetPhase("before");
    probe.Start();
    bool blocked = false;
    QTimer::singleShot(30, [&] {
        probe.SetPhase("blocked");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        blocked = true;
        probe.SetPhase("after");
    });
    // Runs the thread's events until the block is over and the probe has
    // fired after it.
    const int64_t ticksWanted = 3;
    int64_t ticks = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ticks += blocked ? 1 : 0; });
    counter.start(10);
    QDeadlineTimer deadline(30000);
    while (ticks < ticksWanted && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    probe.Stop();
    ASSERT_GE(ticks, ticksWanted);
    // The sleep is the thread's own time away, whatever the machine's load.
    EXPECT_GE(probe.Longest(), 350);
    // The gap is told with every phase it spanned.
    EXPECT_EQ(probe.LongestPhase(), "before, then blocked, then after");
}
