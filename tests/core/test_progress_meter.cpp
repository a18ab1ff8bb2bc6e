// Speed and time left of a job's progress, as both front ends show it.
#include "core/progress_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

void wait(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TEST(ProgressMeter, EachStepOfAJobHasItsOwnSpeed) {
    ProgressMeter meter;
    meter.update(0, 64 * 1024);
    wait(120);
    meter.update(32 * 1024, 64 * 1024);
    EXPECT_GT(meter.bytesPerSecond(), 0);
    EXPECT_GE(meter.secondsLeft(), 0);
    EXPECT_NE(meter.text().indexOf(" KB/s"), -1) << meter.text().toStdString();

    // The next step (a save write after the read of the save kept first)
    // starts from 0 again: the clock starts again with it.
    meter.update(512, 64 * 1024);
    EXPECT_EQ(meter.bytesPerSecond(), 0) << "no speed until the step has run a while";
    EXPECT_EQ(meter.text(), QString("0 / 64 KB"));
    wait(120);
    meter.update(600, 64 * 1024);
    EXPECT_GT(meter.bytesPerSecond(), 0);
    // Slow steps (a save written a few bytes per command) show bytes.
    EXPECT_NE(meter.text().indexOf(" B/s"), -1) << meter.text().toStdString();
    EXPECT_NE(meter.text().indexOf(" s left"), -1) << meter.text().toStdString();

    // Another total is another step too.
    meter.update(2048, 8192);
    EXPECT_EQ(meter.bytesPerSecond(), 0);
}
