// SIGTERM, SIGHUP and SIGINT reach the quit request on the message thread through the event loop, also
// when they come before the loop runs.

#include "QuitSignals.h"
#include "Wait.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <gtest/gtest.h>

namespace
{
class QuitSignal : public ::testing::TestWithParam<int>
{
};

TEST_P(QuitSignal, ArrivesOnceOnTheMessageThreadWhenTheLoopRuns)
{
    int requests = 0;
    bool onMessageThread = false;
    // The request counts its calls and records whether it ran on the message thread.
    pelk::program::QuitSignals signals(
        [&]
        {
            ++requests;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });
    ASSERT_TRUE(signals.isActive());

    // Raised twice before any message loop has run, the signal must be held and not acted on at
    // once.
    ASSERT_EQ(::raise(GetParam()), 0);
    ASSERT_EQ(::raise(GetParam()), 0);
    EXPECT_EQ(requests, 0) << "nothing runs inside the signal handler";

    EXPECT_TRUE(pelktest::pumpUntil([&] { return requests != 0; }, 1000));
    // Draining afterwards lets a second, late request show up if the two signals were not merged
    // into one.
    EXPECT_TRUE(pelktest::drainMessageLoop());

    EXPECT_EQ(requests, 1) << "signals waiting together make one request";
    EXPECT_TRUE(onMessageThread);
}

INSTANTIATE_TEST_SUITE_P(TermHangUpAndInterrupt, QuitSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT));

TEST(QuitSignals, GivesTheDefaultActionBackWhenDestroyed)
{
    {
        pelk::program::QuitSignals signals([] {});
        for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT})
        {
            // With a null new action, sigaction only reads the installed handler.
            struct sigaction current = {};
            sigaction(signalNumber, nullptr, &current);
            EXPECT_NE(current.sa_handler, SIG_DFL) << signalNumber;
        }
    }
    // Once the object is gone, each of the three signals must be back to its default action.
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT})
    {
        struct sigaction after = {};
        sigaction(signalNumber, nullptr, &after);
        EXPECT_EQ(after.sa_handler, SIG_DFL) << signalNumber;
    }
}
} // namespace
