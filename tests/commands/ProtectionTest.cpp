// The protection limits on the command road: the drain-voltage limit holds for every
// command and every frame, the slew limit turns a large change into a ramp of frames
// that keeps the gate busy, and the limits are never set by a command.
#include "tests/support/CommandRoad.h"

#include "platform/desktop/EventWait.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/link/FrameTapM.h"

#include <QCoreApplication>
#include <cmath>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using testsupport::CommandRoad;
using testsupport::DecodeFrame;

namespace {

// The expected DAC code for a drain voltage: 0.0025 V per code around 2048, with the offset added
// in codes. 1 V gives 400 + 2048 = 2448; with dacZero 3 it gives 2451.
int CodeOf(double volts, double dacZero = 0) { return static_cast<int>(std::lrint(volts / 0.0025 + 2048 + dacZero)); }

// One entry per write, failed writes included. A frame that yields no code counts as -1, so it
// still takes its place and cannot match an expected voltage.
std::vector<int> Codes(const testsupport::FakeD2xx& fake) {
    std::vector<int> codes;
    for (const auto& frame : fake.writes()) codes.push_back(DecodeFrame(frame).code.value_or(-1));
    return codes;
}

// Waits without time passing, noting at each ramp step (the 10 ms waits) what a script
// would be told and what the setting is.
class RampWatch final : public platform::EventWaiter {
public:
    // Installs itself as the process's event waiter for as long as it lives, so it must be in
    // scope before the command that ramps is submitted.
    RampWatch() { platform::SetEventWaiter(this); }
    ~RampWatch() override { platform::SetEventWaiter(nullptr); }
    std::int64_t nowMilliseconds() override { return now_; }
    void wait(std::int64_t milliseconds) override {
        now_ += milliseconds;
        // The length of the wait is what tells a ramp step from other waits. The notes are taken
        // before events are processed, so they show the state as the step left it.
        if (milliseconds == 10) {
            answers.push_back(*AnswerQuery(QStringLiteral("VdVolts?")) + QStringLiteral("; ") +
                              *AnswerQuery(QStringLiteral("Busy?")));
            settings.push_back(gSettings.VdVolts);
        }
        // Timers and other events still get their turn here, although the clock is only a counter.
        QCoreApplication::processEvents();
    }
    std::vector<QString> answers;
    std::vector<double> settings;

private:
    std::int64_t now_ = 0;
};

class Protection : public CommandRoad {
protected:
    // Submits a command and runs one pump tick by hand. One tick is enough even for a ramp: its
    // frames have all been written when the tick returns.
    void Apply(const char* command) {
        SubmitParameterCommand(QString::fromLatin1(command));
        CommandPumpTick();
    }
};

TEST_F(Protection, TheLimitClampsEveryDrainVoltageCommandOnVoltsBeforeTheOffset) {
    struct Case {
        const char* command;
        double limit, dacZero, setting;
    };
    // A limit of 0 holds the output at 0 V. The offset does not count against the limit: 4 V
    // limited to 1 with DacZero 3 sends 2451, and -4 V with DacZero -7 sends 2048 - 400 - 7 =
    // 1641.
    const Case cases[] = {
        {"VdVolts = 4", 1, 0, 1},           {"VdVolts = -4", 1, 0, -1}, {"VdVolts = 12", 1, 0, 1},
        {"VdVolts = 0.5", 1, 0, 0.5},       {"VdVolts = 4", 1, 3, 1},   {"VdVolts = -4", 1, -7, -1},
        {"VdVolts = 1.5", 0, 0, 0},         {"VdVolts = 4", 5, 0, 4},   {"VdVolts = 12", 5, 0, 5},
        {"VdVolts = 2.4", 2.345, 0, 2.345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << ", limit " << c.limit << ", DacZero " << c.dacZero);
        gProtection.VdLimit = c.limit;
        gSettings.DacZero = c.dacZero;
        fake.clearCalls();
        Apply(c.command);
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, c.setting) << "the clamped value is the setting";
        ASSERT_EQ(Codes(fake).size(), 1u);
        EXPECT_EQ(Codes(fake)[0], CodeOf(c.setting, c.dacZero));
        EXPECT_EQ(window->VdVolts->text(), FormatFixed(c.setting, 2));
    }
}

TEST_F(Protection, ALoweredLimitHoldsForTheNextFrameWhateverItsCommand) {
    Apply("VdVolts = 4");
    // Changing the limit sends nothing by itself. The stored 4 V is cut when the next frame is
    // built, here by a command for another setting, since a frame carries the drain voltage too.
    gProtection.VdLimit = 1;
    fake.clearCalls();
    Apply("IgRange = 1");
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(DecodeFrame(fake.writes()[0]).ig, 1);
    EXPECT_EQ(Codes(fake)[0], CodeOf(1));
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1);
    // The exerciser's end restores through ApplyParameter: also held.
    gSettings.VdVolts = -3;
    fake.clearCalls();
    ApplyParameter(ParameterCode::VdVolts);
    EXPECT_EQ(Codes(fake), std::vector<int>{CodeOf(-1)});
    // The scroll bar follows the clamped value in hundredths of a volt: -1 V is -100.
    EXPECT_EQ(window->VdScroll->value(), -100);
}

TEST_F(Protection, TheLimitsAreAnsweredButNeverSetByACommand) {
    gProtection = {1, 0.1};
    EXPECT_EQ(AnswerQuery(QStringLiteral("VdLimit?")), QStringLiteral("VdLimit = 1.000"));
    EXPECT_EQ(AnswerQuery(QStringLiteral(" vdslew ? ")), QStringLiteral("VdSlew = 0.100"));
    for (const char* command : {"VdLimit = 5", "vdlimit=5", "VdSlew = 0", "VDSLEW = 4"}) {
        SCOPED_TRACE(command);
        const Submission s = SubmitParameterCommand(QString::fromLatin1(command));
        EXPECT_FALSE(s.Refused.isEmpty()) << "a script is told, not answered OK";
        // A refused command must not take the gate, or the next command would find it busy.
        EXPECT_EQ(gGate.Busy, False);
        EXPECT_DOUBLE_EQ(gProtection.VdLimit, 1);
        EXPECT_DOUBLE_EQ(gProtection.VdSlew, 0.1);
    }
    // The same road still takes an ordinary command, so the refusals above come from the keywords.
    EXPECT_TRUE(SubmitParameterCommand(QStringLiteral("VdVolts = 0.5")).Refused.isEmpty());
}

TEST_F(Protection, AWaitModeCommandRampsAndIsAnsweredAfterTheLastFrame) {
    struct Case {
        const char* name;
        double from;
        const char* command;
        double slew;
        std::vector<double> frames;
    };
    // Frames lists the voltages expected on the wire, ending with the target. From 1 to -0.5 V at
    // 0.25 V a step makes six frames. A change no larger than the slew takes one frame, and a slew
    // of 0 turns ramping off, so -2 to 2 V is a single jump.
    const Case cases[] = {
        {"up", 0, "VdVolts = 1", 0.1, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {"down across zero", 1, "VdVolts = -0.5", 0.25, {0.75, 0.5, 0.25, 0, -0.25, -0.5}},
        {"a step of exactly the slew", 0.5, "VdVolts = 0.6", 0.1, {0.6}},
        {"a slew larger than the change", 0.5, "VdVolts = 0.45", 0.1, {0.45}},
        {"off", -2, "VdVolts = 2", 0, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting voltage is set with the slew off and without waiting, so the box holds it
        // after one frame. The slew under test comes only afterwards.
        gProtection.VdSlew = 0;
        gGate.DdeMode = DdeNoWait;
        Apply((QStringLiteral("VdVolts = ") + FormatFixed(c.from, 3)).toLatin1().constData());
        gProtection.VdSlew = c.slew;
        WaitModeWithTimer();
        fake.clearCalls();
        RampWatch watch;
        const Submission s = SubmitParameterCommand(QString::fromLatin1(c.command));
        HoldTimer();
        EXPECT_TRUE(s.DeviceFailure.isEmpty());
        std::vector<int> expected;
        for (const double volts : c.frames) expected.push_back(CodeOf(volts));
        EXPECT_EQ(Codes(fake), expected) << "the answer came after the last frame";
        // At every step the box's value is what a script is told, the gate stays busy, and
        // the setting is the value asked for, never a step.
        ASSERT_EQ(watch.answers.size(), c.frames.size() - 1);
        // There is a wait between two frames but none after the last, so ten frames give nine
        // notes and a single frame gives none.
        for (std::size_t i = 0; i + 1 < c.frames.size(); ++i) {
            EXPECT_EQ(watch.answers[i],
                      QStringLiteral("VdVolts = ") + FormatFixed(c.frames[i], 3) + QStringLiteral("; Busy = 1"));
            EXPECT_DOUBLE_EQ(watch.settings[i], c.frames.back());
        }
        EXPECT_EQ(gGate.Busy, False);
        EXPECT_EQ(*AnswerQuery(QStringLiteral("VdVolts?")),
                  QStringLiteral("VdVolts = ") + FormatFixed(c.frames.back(), 3));
    }
}

TEST_F(Protection, AFailedWriteEndsTheRampAndIsReported) {
    gProtection.VdSlew = 0.1;
    WaitModeWithTimer();
    // Two writes succeed and the third fails: the box takes 0.1 and 0.2 V but not 0.3 V, which is
    // why the query and the tool tip below give 0.200.
    fake.statusQueue["Write"] = {0, 0, d2xx::FT_IO_ERROR};
    RampWatch watch;
    const Submission s = SubmitParameterCommand(QStringLiteral("VdVolts = 1"));
    HoldTimer();
    EXPECT_EQ(s.DeviceFailure, QStringLiteral("I/O error"));
    EXPECT_EQ(fake.writes().size(), 3u) << "nothing after the failed frame";
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1) << "the setting stays stored";
    EXPECT_EQ(*AnswerQuery(QStringLiteral("VdVolts?")), QStringLiteral("VdVolts = 0.200"));
    EXPECT_TRUE(window->VdVolts->toolTip().contains(QStringLiteral("I/O error")));
    EXPECT_TRUE(window->VdVolts->toolTip().contains(QStringLiteral("0.200 V")));
    EXPECT_EQ(gGate.Busy, False);

    // The next frame, whatever its command, ramps on from where the box stopped.
    gGate.DdeMode = DdeNoWait;
    fake.clearCalls();
    Apply("IgRange = 1");
    // The ramp resumes one step above the 0.2 V the box last took, not above the 0.3 V that
    // failed, and needs eight frames to reach 1 V.
    EXPECT_EQ(Codes(fake), (std::vector<int>{CodeOf(0.3), CodeOf(0.4), CodeOf(0.5), CodeOf(0.6), CodeOf(0.7),
                                             CodeOf(0.8), CodeOf(0.9), CodeOf(1)}));
    for (const auto& frame : fake.writes()) EXPECT_EQ(DecodeFrame(frame).ig, 1);
    EXPECT_TRUE(window->VdVolts->toolTip().isEmpty()) << "the box took the last change";
}

TEST_F(Protection, StartUpHoldsTheStoredVoltageToTheLimitAndRampsItFromZero) {
    struct Case {
        const char* name;
        double limit, slew, stored;
        double rangeFrames;  // the drain voltage of the two range frames
        double setting;
    };
    const Case cases[] = {
        {"both off", 5, 0, 2, 2, 2},
        {"limit", 1, 0, 4, 1, 1},
        {"slew", 5, 0.1, 2, 0.1, 2},
        {"both", 1, 0.1, -4, -0.1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gProtection = {c.limit, c.slew};
        gSettings = {1, 0, c.stored, 0};
        // With no record of a sent frame the ramp starts from 0 V. Otherwise it would start from
        // the voltage the previous case ended on.
        ClearSentRecord();
        fake.clearCalls();
        {
            RampWatch watch;
            ApplyStoredSettings();
        }
        const std::vector<int> codes = Codes(fake);
        ASSERT_GE(codes.size(), 3u);
        // Both range frames carry the same voltage: the whole clamped value without a slew, or
        // just the first step with one. The rest of the ramp follows them.
        EXPECT_EQ(codes[0], CodeOf(c.rangeFrames));
        EXPECT_EQ(codes[1], CodeOf(c.rangeFrames));
        EXPECT_EQ(codes.back(), CodeOf(c.setting));
        if (c.slew > 0) {
            // Starting at the code for 0 V puts the first frame under the same check. The bound of
            // 40 codes is 0.1 / 0.0025.
            int previous = CodeOf(0);
            for (const int code : codes) {
                EXPECT_LE(std::abs(code - previous), 40) << "no step above 0.1 V";
                previous = code;
            }
            // The first step is sent twice, once in each range frame, hence the extra one: 2 V at
            // 0.1 V makes 20 steps and 21 frames.
            EXPECT_EQ(codes.size(), static_cast<std::size_t>(std::lrint(std::fabs(c.setting) / c.slew)) + 1);
        } else {
            EXPECT_EQ(codes.size(), 3u);
        }
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, c.setting);
        // A range command left pending by the window's update goes with the next tick.
        gGate = {False, 0, DdeNoWait};
    }
}

}  // namespace
