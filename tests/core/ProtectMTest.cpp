// The protection rules as tables: the limit's clamp, the range a sweep may take, and the
// frames of a ramp.
#include "qlxbox/core/ProtectM.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace qlxbox::core;

namespace {

// Exercises the voltage limit, the sweep check, the ramp and the clean-up of settings. The limit
// lives in the global gProtection, which the first two tests set before each call, while the ramp
// and settings tests pass in what they need as arguments. The fixture puts the global back after
// each test, so the order of the tests does not matter.
class Protect : public ::testing::Test {
protected:
    // Assigning an empty initializer restores the defaults, so a limit set by one test does not
    // reach the next in the same process.
    void TearDown() override { gProtection = {}; }
};

TEST_F(Protect, TheLimitClampsVoltsOnlyWhileInForce) {
    struct Case {
        double limit, volts, expected;
    };
    // The limit applies to both signs, and 0 forces the output to zero. A limit of 5 means not in
    // force: 15 passes through unchanged, so LimitedVolts itself does not cap at 5.
    const Case cases[] = {
        {1, 4, 1},       {1, -4, -1},       {1, 0.5, 0.5}, {1, 1, 1},   {1, -1, -1}, {0, 2, 0},         {0, -0.01, 0},
        {2.5, 2.6, 2.5}, {4.999, 5, 4.999}, {5, 5, 5},     {5, -5, -5}, {5, 15, 15}, {5, 1.234, 1.234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", volts " << c.volts);
        gProtection.VdLimit = c.limit;
        EXPECT_EQ(VdLimitInForce(), c.limit < 5);
        EXPECT_DOUBLE_EQ(LimitedVolts(c.volts), c.expected);
    }
}

TEST_F(Protect, ASweepMayRunOnlyWithinTheLimit) {
    struct Case {
        double limit, from, to;
        bool allowed;
    };
    // Both ends count, in either direction, and an end exactly on the limit is allowed. At limit
    // 1, starting from -1.01 is refused although the sweep ends at 0.
    const Case cases[] = {
        {1, -1, 1, true},   {1, -1.01, 0, false},   {1, 0, 1.2, false}, {1, 0.5, -0.5, true}, {0, 0, 0, true},
        {0, 0, 0.1, false}, {2.5, 2.5, -2.5, true}, {5, -5, 5, true},   {5, -6, 6, true},  // no limit, nothing is
                                                                                           // refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", " << c.from << " to " << c.to);
        gProtection.VdLimit = c.limit;
        EXPECT_EQ(VdRangeAllowed(c.from, c.to), c.allowed);
    }
}

TEST_F(Protect, ARampEndsExactlyOnItsTargetInEqualStepsOfAtMostTheSlew) {
    struct Case {
        const char* name;
        double held, target, slew;
        std::vector<double> frames;
    };
    // The frame count is the change divided by the slew, rounded up, and the change is then shared
    // equally: 0.25 at slew 0.1 is 2.5, so 3 frames of about 0.083. Slew 0 turns the ramp off and
    // gives a single jump. No change still gives one frame.
    const Case cases[] = {
        {"up", 0, 1, 0.1, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {"down", 1, 0, 0.25, {0.75, 0.5, 0.25, 0}},
        {"across zero", -0.3, 0.3, 0.2, {-0.1, 0.1, 0.3}},
        {"a step of exactly the slew", 0.4, 0.5, 0.1, {0.5}},
        {"a slew larger than the change", 2, 1.95, 0.1, {1.95}},
        {"off", -5, 5, 0, {5}},
        {"uneven: equal steps below the slew", 0, 0.25, 0.1, {0.25 / 3, 0.5 / 3, 0.25}},
        {"no change", 1.5, 1.5, 0.1, {1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> frames = RampSteps(c.held, c.target, c.slew);
        // ASSERT stops the test here, because the loop below indexes the expected frames by the
        // actual count.
        ASSERT_EQ(frames.size(), c.frames.size());
        // Starting from the held value makes the first step subject to the slew as well.
        double previous = c.held;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_NEAR(frames[i], c.frames[i], 1e-12) << "frame " << i;
            // With slew 0 the jump from -5 to 5 is intended, so there is no step size to check.
            if (c.slew > 0) {
                EXPECT_LE(std::fabs(frames[i] - previous), c.slew + 1e-9) << "frame " << i;
            }
            previous = frames[i];
        }
        // The last frame is the target itself, not a sum of steps that misses it.
        EXPECT_EQ(frames.back(), c.target);
        // A ramp is needed only when more than one frame results; a single frame is a plain write.
        EXPECT_EQ(RampNeeded(c.held, c.target, c.slew), frames.size() > 1);
    }
}

TEST_F(Protect, AFullSwingAtTheSmallestSlewTakesOneFramePerStep) {
    // A change of 10 at 0.001 per frame is exactly 10000 steps; a quotient that rounding error
    // pushed just above that would add a frame.
    const std::vector<double> frames = RampSteps(-5, 5, 0.001);
    EXPECT_EQ(frames.size(), 10000u);
    EXPECT_EQ(frames.back(), 5);
}

TEST_F(Protect, SettingsAreHeldToTheirRangesAndThreeDecimals) {
    EXPECT_DOUBLE_EQ(ValidVdLimit(-1), 0);
    EXPECT_DOUBLE_EQ(ValidVdLimit(9), 5);
    EXPECT_DOUBLE_EQ(ValidVdLimit(1.0004), 1);
    // The fourth decimal is a tie and rounds up, from 1.2345 to 1.235.
    EXPECT_DOUBLE_EQ(ValidVdLimit(1.2345), 1.235);
    EXPECT_DOUBLE_EQ(ValidVdSlew(-0.1), 0);
    EXPECT_DOUBLE_EQ(ValidVdSlew(0), 0);
    // Plain rounding would turn 0.0001 into 0, which means no ramp at all, so a small positive
    // slew is raised to 0.001.
    EXPECT_DOUBLE_EQ(ValidVdSlew(0.0001), 0.001);  // asked for, so not off
    EXPECT_DOUBLE_EQ(ValidVdSlew(0.1), 0.1);
    EXPECT_DOUBLE_EQ(ValidVdSlew(12), 5);
}

}  // namespace
