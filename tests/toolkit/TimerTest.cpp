// Timer enable rules.
#include <gtest/gtest.h>

#include <QTest>

#include "Timer.h"

namespace {

TEST(Timer, EnablingAnEnabledTimerKeepsItsPeriodAndDisablingCancelsIt) {
    Timer timer(10000);
    int ticks = 0;
    timer.setOnTimer([&] { ++ticks; });
    timer.setEnabled(true);
    QTest::qWait(50);
    timer.setEnabled(true);  // no restart: the period that runs keeps running
    EXPECT_LE(timer.remainingTime(), 9960);
    timer.setEnabled(false);
    EXPECT_FALSE(timer.enabled());
    timer.setEnabled(true);  // a fresh full period
    EXPECT_GT(timer.remainingTime(), 9960);
    EXPECT_EQ(ticks, 0);
}

TEST(Timer, TicksRunTheHandler) {
    Timer timer(5);
    int ticks = 0;
    timer.setOnTimer([&] { ++ticks; });
    timer.setEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
}

}  // namespace
