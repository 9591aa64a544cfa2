/*
 * Tests Timer's text and clock by setting startSeconds and accumulatedSeconds directly rather than
 * waiting on real time. An infinite start marks a stopped timer, which reads from
 * accumulatedSeconds alone as one decimal plus " (s)".
 */
#include "Tessik/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

using namespace Quorvel;

TEST(Timer, TextOfGivenFieldValues) {
    const double stopped = std::numeric_limits<double>::infinity();
    struct Case {
        double start, accumulated;
        const char* want;
    };
    const Case cases[] = {
        {stopped, 3.27, "3.3 (s)"}, {stopped, 59.96, "60.0 (s)"}, {stopped, 12.345, "12.3 (s)"},
        {stopped, 0.04, "0.0 (s)"}, {stopped, 0, "0.0 (s)"},
    };
    for (const Case& c : cases) {
        Timer t;
        t.startSeconds = c.start;
        t.accumulatedSeconds = c.accumulated;
        EXPECT_EQ(t.toString(), c.want);
    }
}

TEST(Timer, RunningTimerMeasuresFromItsLastStart) {
    Timer t;
    EXPECT_EQ(t.toString(), "0.0 (s)");
    t.startSeconds -= 10;
    // restart drops the ten seconds set back above, so the reading returns to zero.
    t.restart();
    EXPECT_EQ(t.toString(), "0.0 (s)");
    // Moving the start one second earlier reads as one second elapsed without sleeping.
    t.startSeconds -= 1;
    EXPECT_EQ(t.toString(), "1.0 (s)");
    // A clock set back past the start reads negative.
    t.startSeconds += 3;
    EXPECT_EQ(t.toString(), "-2.0 (s)");
}

TEST(Timer, LeavesTheStandardStreamsInTheirOwnFormat) {
    std::ostream* const streams[] = {&std::cout, &std::cerr, &std::clog};
    for (std::ostream* stream : streams) {
        // Saved before toString so any format change it leaves on a shared stream is caught.
        const std::ios_base::fmtflags flags = stream->flags();
        const std::streamsize precision = stream->precision();
        const std::streamsize width = stream->width();
        const Timer t;
        EXPECT_EQ(t.toString(), "0.0 (s)");
        EXPECT_EQ(stream->flags(), flags);
        EXPECT_EQ(stream->precision(), precision);
        EXPECT_EQ(stream->width(), width);
    }
    // What the tool's result lines rely on: a total after a time prints in the default format.
    testing::internal::CaptureStdout();
    std::cout << Timer().toString() << " " << 3.14159265 << std::endl;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.0 (s) 3.14159\n");
}

TEST(Timer, ClockHasMillisecondResolution) {
    const double now = Timer::CurrentSeconds();
    EXPECT_GT(now, 1.7e9);
    // The fractional second scaled to milliseconds must be whole within 1e-3.
    const double ms = (now - std::floor(now)) * 1000.0;
    EXPECT_NEAR(ms, std::round(ms), 1e-3);
}
