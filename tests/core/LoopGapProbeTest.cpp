#include "core/TLoopGapProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace {

TEST(LoopGapProbe, MeasuresAtLeastTheTimeTheLoopWasHeldUp) {
    TLoopGapProbe probe;
    probe.Start();
    EXPECT_EQ(probe.LongestGapMs(), 0.0);
    QCoreApplication::processEvents();
    // The loop is held up: nothing can tick meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    QCoreApplication::processEvents();
    probe.Stop();
    EXPECT_GE(probe.LongestGapMs(), 60.0);
    EXPECT_FALSE(probe.IsRunning());

    // A hold-up that lasts until the end counts as well; a new start forgets the old gap.
    probe.Start();
    EXPECT_EQ(probe.LongestGapMs(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    probe.Stop();
    EXPECT_GE(probe.LongestGapMs(), 30.0);
}

}  // namespace
