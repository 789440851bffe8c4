/*
 * Tests a timer driven by commands to one function, whose state lives on between calls. Fake
 * clocks stand in for real time, so each test moves time by exact amounts, and most tests run once
 * on the performance counter and once on the millisecond clock. The state is reset around each
 * test because the first command fixes which clock is used.
 */
#include <gtest/gtest.h>

#include "timer.h"
#include "win32/testing.h"

namespace util::testing {
void ResetAppTimerState();
}

namespace {

using win32::testing::AdvanceSeconds;

constexpr int64_t kTicks = 1'000'000;  // one tick a microsecond

// Each test starts from the program's initial clock state on the path it names.
class AppTimerTest : public ::testing::TestWithParam<bool> {
 protected:
  // The clocks are replaced before the reset, so the first command of the test makes its choice
  // among the fakes.
  void SetUp() override {
    win32::testing::UseFakeClocks(/*counterAvailable=*/GetParam(), kTicks);
    util::testing::ResetAppTimerState();
  }
  void TearDown() override {
    util::testing::ResetAppTimerState();
    win32::testing::RestoreClocks();
  }
};

TEST_P(AppTimerTest, FreshTimerIsStoppedAndFirstStartCountsFromNow) {
  EXPECT_EQ(AppTimer(Stop), 0.0f);  // already stopped: no effect
  AdvanceSeconds(5);
  EXPECT_EQ(AppTimer(Start), 0.0f);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 0.0f);
  AdvanceSeconds(1.5);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 1.5f);
  // Elapsed time runs from the previous elapsed reading, or from the start if there was none.
  // Reading the application time in between does not restart it, so this gives 1.5 and the next
  // reading gives 0.25.
  EXPECT_FLOAT_EQ(AppTimer(GetElapsedTime), 1.5f);
  AdvanceSeconds(0.25);
  EXPECT_FLOAT_EQ(AppTimer(GetElapsedTime), 0.25f);
}

TEST_P(AppTimerTest, StopFreezesTimeAndStartResumesWhereItStopped) {
  AppTimer(Start);
  AdvanceSeconds(2);
  AppTimer(Stop);
  AdvanceSeconds(3);
  AppTimer(Stop);  // second stop changes nothing
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 2.0f);
  EXPECT_EQ(AppTimer(GetElapsedTime), 0.0f);
  AdvanceSeconds(4);
  AppTimer(Start);
  // The 3 + 4 seconds spent stopped are left out, so the time goes on from 2 and reaches 3 one
  // second later.
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 2.0f);
  EXPECT_EQ(AppTimer(GetElapsedTime), 0.0f);
  AdvanceSeconds(1);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 3.0f);
}

TEST_P(AppTimerTest, StartOnRunningTimerOnlyRestartsTheElapsedInterval) {
  AppTimer(Start);
  AdvanceSeconds(2);
  AppTimer(Start);
  AdvanceSeconds(0.5);
  EXPECT_FLOAT_EQ(AppTimer(GetElapsedTime), 0.5f);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 2.5f);
}

TEST_P(AppTimerTest, AdvanceOnStoppedTimerAddsOneTenth) {
  AppTimer(Start);
  AdvanceSeconds(1);
  AppTimer(Stop);
  AppTimer(Advance);
  EXPECT_NEAR(AppTimer(GetAppTime), 1.1, 1e-6);
  EXPECT_NEAR(AppTimer(GetElapsedTime), 0.1, 1e-6);
}

TEST_P(AppTimerTest, AdvanceOnRunningTimerFreezesReadingsUntilStart) {
  AppTimer(Start);
  AdvanceSeconds(1);
  AppTimer(GetElapsedTime);
  AppTimer(Advance);  // stop moment becomes 0 + 0.1 s: non-zero, so readings use it
  float frozen = AppTimer(GetAppTime);
  AdvanceSeconds(2);
  EXPECT_EQ(AppTimer(GetAppTime), frozen);
  AppTimer(Start);  // running: only clears the stop moment
  AdvanceSeconds(1);
  // The start moment was never moved, so the two frozen seconds count after all: 1 + 2 + 1 = 4.
  EXPECT_NEAR(AppTimer(GetAppTime), 4.0, 1e-5);
}

TEST_P(AppTimerTest, AbsoluteTimeReadsTheClockWhileStopped) {
  AppTimer(Start);
  AppTimer(Stop);
  float before = AppTimer(GetAbsoluteTime);
  AdvanceSeconds(2);
  // The zero point of the absolute clock is not fixed by the test, so two readings are subtracted.
  EXPECT_NEAR(AppTimer(GetAbsoluteTime) - before, 2.0, 1e-3);
}

TEST_P(AppTimerTest, UnknownCommandReturnsMinusOneAndChangesNothing) {
  AppTimer(Start);
  AdvanceSeconds(1);
  EXPECT_EQ(AppTimer(static_cast<TimerCommand>(7)), -1.0f);
  EXPECT_EQ(AppTimer(static_cast<TimerCommand>(-1)), -1.0f);
  EXPECT_FLOAT_EQ(AppTimer(GetAppTime), 1.0f);
}

// The test names carry the clock in use, so a failure on one path can be told from the other.
INSTANTIATE_TEST_SUITE_P(BothClocks, AppTimerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Counter" : "Milliseconds"; });

TEST(AppTimerMilliseconds, TwoReadingsWithinOneMillisecondGiveZero) {
  win32::testing::UseFakeClocks(false);
  util::testing::ResetAppTimerState();
  AppTimer(Start);
  win32::testing::AdvanceMilliseconds(16);
  // The first reading covers all 16 milliseconds. The second falls on the same tick, so the
  // difference is exactly 0.
  EXPECT_FLOAT_EQ(AppTimer(GetElapsedTime), 0.016f);
  EXPECT_EQ(AppTimer(GetElapsedTime), 0.0f);
  util::testing::ResetAppTimerState();
  win32::testing::RestoreClocks();
}

TEST(AppTimerCounter, FirstCallChoosesTheSourceEvenForAnUnknownCommand) {
  win32::testing::UseFakeClocks(false);
  util::testing::ResetAppTimerState();
  EXPECT_EQ(AppTimer(static_cast<TimerCommand>(99)), -1.0f);
  // The millisecond path was chosen: making the counter available now changes nothing.
  win32::testing::UseFakeClocks(true, kTicks);
  win32::testing::SetMilliseconds(5000);
  EXPECT_FLOAT_EQ(AppTimer(GetAbsoluteTime), 5.0f);
  // Reset here as well, or the choice of clock would carry over into whichever test runs next.
  util::testing::ResetAppTimerState();
  win32::testing::RestoreClocks();
}

}  // namespace
