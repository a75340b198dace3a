// The command language and the gate: what a command text stores, what is dropped, and
// how a submitter waits for the pump.
#include "tests/support/CommandRoad.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using testsupport::CommandRoad;

namespace {

// One command text and what the submit alone must leave behind, before a tick. Rows with accepted
// false carry 0 for code and value, and the test does not read them.
struct CommandCase {
    const char* text;
    bool accepted;
    // -1 stands for IgRange, -2 for IdRange and -3 for VdVolts.
    std::int32_t code;  // stored PendingCode when accepted
    // Holds the value after limiting and rounding, not the one typed: "VdVolts = 12" expects 5.0.
    // It is a double so that one table serves volts and ranges; the range cases cast it back to an
    // integer.
    double value;       // the setting that code names, after the command
};

class CommandTable : public CommandRoad, public ::testing::WithParamInterface<CommandCase> {};

// Both sentinels lie outside what a command can store, ranges 0 to 2 and volts -5 to 5, so a
// setting that still holds one was not written.
constexpr std::int32_t Sentinel = 7;
constexpr double SentinelVolts = 99.0;

TEST_P(CommandTable, StoresOrDrops) {
    const CommandCase& c = GetParam();
    gSettings.IgRange = Sentinel;
    gSettings.IdRange = Sentinel;
    gSettings.VdVolts = SentinelVolts;

    // Decoded as UTF-8 because two of the rows hold letters outside ASCII.
    SubmitParameterCommand(QString::fromUtf8(c.text));

    // A dropped text must leave no trace: the gate stays free for the next command and all three
    // settings keep their sentinels.
    if (!c.accepted) {
        EXPECT_EQ(gGate.Busy, False);
        EXPECT_EQ(gGate.PendingCode, 0);
        EXPECT_EQ(gSettings.IgRange, Sentinel);
        EXPECT_EQ(gSettings.IdRange, Sentinel);
        EXPECT_EQ(gSettings.VdVolts, SentinelVolts);
        return;
    }
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(gGate.PendingCode, c.code);
    // Besides the setting that was named, each branch checks that the other two kept their
    // sentinels.
    switch (c.code) {
    case -1:
        EXPECT_EQ(gSettings.IgRange, static_cast<std::int32_t>(c.value));
        EXPECT_EQ(gSettings.IdRange, Sentinel);
        EXPECT_EQ(gSettings.VdVolts, SentinelVolts);
        break;
    case -2:
        EXPECT_EQ(gSettings.IdRange, static_cast<std::int32_t>(c.value));
        EXPECT_EQ(gSettings.IgRange, Sentinel);
        EXPECT_EQ(gSettings.VdVolts, SentinelVolts);
        break;
    default:
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, c.value);
        EXPECT_EQ(gSettings.IgRange, Sentinel);
        EXPECT_EQ(gSettings.IdRange, Sentinel);
        break;
    }
    // Nothing reaches the instrument before the pump runs.
    EXPECT_EQ(fake.count("Write"), 0);
}

// Range values round up and are then held to 0..2: 0.25 gives 1, 1.0001 gives 2, -7 gives 0 and 99
// gives 2. A number is read up to the first character that cannot belong to it, so "1,5" and "1=2"
// give 1.0, and "abc" gives 0 yet is accepted. Spaces around the keyword are ignored but a tab
// there spoils it, while a tab before the value does no harm.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(CommandCase{"IgRange = 2", true, -1, 2}, CommandCase{"igrange=2", true, -1, 2},
                      CommandCase{"   IGRANGE   =   2   ", true, -1, 2}, CommandCase{"IgRange = 0.5", true, -1, 1},
                      CommandCase{"IgRange = 1", true, -1, 1}, CommandCase{"IgRange = 0", true, -1, 0},
                      CommandCase{"IgRange = 1.0001", true, -1, 2}, CommandCase{"IgRange = -7", true, -1, 0},
                      CommandCase{"IgRange = 99", true, -1, 2}, CommandCase{"IdRange = 1", true, -2, 1},
                      CommandCase{"idRANGE = 0.25", true, -2, 1}, CommandCase{"IgRange = abc", true, -1, 0},
                      CommandCase{"IgRange = \t2", true, -1, 2}, CommandCase{"IgRange =", false, 0, 0},
                      CommandCase{"IgRange =      ", false, 0, 0}, CommandCase{"IgRange 2", false, 0, 0},
                      CommandCase{"= 2", false, 0, 0}, CommandCase{"Ig Range = 1", false, 0, 0},
                      CommandCase{"IgRange\t= 1", false, 0, 0}, CommandCase{"\tIgRange = 1", false, 0, 0},
                      CommandCase{"", false, 0, 0}, CommandCase{"Volts = 1", false, 0, 0},
                      // Letters of other scripts that upper-case to I or S do not make a keyword.
                      CommandCase{"\xC4\xB1gRange = 1", false, 0, 0}, CommandCase{"VdVolt\xC5\xBF = 1", false, 0, 0},
                      CommandCase{"VdVolts = 12", true, -3, 5.0}, CommandCase{"VdVolts = -5.01", true, -3, -5.0},
                      CommandCase{"VdVolts = -5", true, -3, -5.0}, CommandCase{"VdVolts = 5", true, -3, 5.0},
                      CommandCase{"VdVolts = 1.234", true, -3, 1.234}, CommandCase{"VdVolts = 1,5", true, -3, 1.0},
                      CommandCase{"VdVolts = 1=2", true, -3, 1.0}, CommandCase{"VDVOLTS = .5", true, -3, 0.5},
                      CommandCase{"vdvolts = -1.25", true, -3, -1.25}));

TEST_F(CommandRoad, CommandWhileOnePendsIsDroppedAndTheFirstIsApplied) {
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    SubmitParameterCommand(QStringLiteral("IdRange = 1"));
    // The second submit must change neither the pending code nor its own setting; otherwise the
    // frame sent by the next tick would carry a range whose command was dropped.
    EXPECT_EQ(gGate.PendingCode, -1);
    EXPECT_EQ(gSettings.IdRange, 0);

    CommandPumpTick();
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
    ASSERT_EQ(fake.writes().size(), 1u);
    const auto frame = testsupport::DecodeFrame(fake.writes()[0]);
    EXPECT_EQ(frame.ig, 1);
    EXPECT_EQ(frame.id, 0);
    EXPECT_TRUE(window->IgRange[1]->isChecked());

    // The gate is free again: the next command is taken.
    SubmitParameterCommand(QStringLiteral("IdRange = 1"));
    EXPECT_EQ(gGate.PendingCode, -2);
    EXPECT_EQ(gSettings.IdRange, 1);
}

// No tick is called by hand. The submit runs the event loop until the pump's timer has applied the
// command, so the gate, controls and frame can be checked as soon as it returns.
TEST_F(CommandRoad, WaitModeSubmitReturnsOnceTheTimerTickAppliedIt) {
    WaitModeWithTimer();
    SubmitParameterCommand(QStringLiteral("VdVolts = 1.25"));
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("1.25"));
    EXPECT_EQ(window->VdScroll->value(), 125);
    ASSERT_EQ(fake.writes().size(), 1u);
    // 2048 is the code for 0 V and each volt adds 400: 2048 + 1.25 * 400 = 2548.
    EXPECT_EQ(testsupport::DecodeFrame(fake.writes()[0]).code, 2548);
    EXPECT_TRUE(window->TmrCallBack->isActive());
}

TEST_F(CommandRoad, CommandSubmittedWhileAnotherWaitsIsDroppedAtOnce) {
    WaitModeWithTimer();
    bool nestedReturned = false;
    std::int32_t busyWhenNestedReturned = 0;
    // A zero timer fires only once an event loop runs, which here is the loop inside the outer
    // submit's wait. That puts the second submit in the middle of the first.
    QTimer::singleShot(0, [&] {
        SubmitParameterCommand(QStringLiteral("IdRange = 1"));
        nestedReturned = true;
        // Kept for after the wait, because Busy is False again by the time the outer submit
        // returns.
        busyWhenNestedReturned = gGate.Busy;
    });
    SubmitParameterCommand(QStringLiteral("IgRange = 0"));
    EXPECT_TRUE(nestedReturned);
    // The nested submit came back while the outer command was still pending.
    EXPECT_EQ(busyWhenNestedReturned, True);
    EXPECT_EQ(gSettings.IdRange, 0);
    EXPECT_EQ(gSettings.IgRange, 0);
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(testsupport::DecodeFrame(fake.writes()[0]).id, 0);
}

// The timer is running, but no events are processed between the submit and the checks, so the
// command must still be pending and unsent.
TEST_F(CommandRoad, NoWaitSubmitReturnsAtOnce) {
    RunTimer();
    SetDdeMode(1);
    SubmitParameterCommand(QStringLiteral("VdVolts = 2"));
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(fake.count("Write"), 0);
}

// With the pump stopped no tick can clear Busy, so a submit that waited here would hang the test.
TEST_F(CommandRoad, WaitModeSubmitWithoutARunningPumpDoesNotWait) {
    gGate.DdeMode = DdeWait;
    StopCommandPump();
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    // Accepted and stored, but nothing will ever apply it.
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(gGate.PendingCode, -1);
    EXPECT_EQ(gSettings.IgRange, 1);
}

// The number handed to SetDdeMode and the mode it must store. Only 0 selects DdeWait; 1, 5 and -1
// all end as DdeNoWait.
struct ModeCase {
    std::int32_t mode;
    std::int32_t stored;
};

class DdeModeTable : public CommandRoad, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DdeModeTable, SetsModeAndBothCheckMarks) {
    const ModeCase& c = GetParam();
    // Start from the other mode so that both marks have to move.
    SetDdeMode(c.stored == DdeWait ? 1 : 0);
    SetDdeMode(c.mode);
    EXPECT_EQ(gGate.DdeMode, c.stored);
    // The two marks exclude each other: exactly one is set, whichever mode was stored.
    EXPECT_EQ(window->Menu_Configure_DDE_Wait->isChecked(), c.stored == DdeWait);
    EXPECT_EQ(window->Menu_Configure_DDE_NoWait->isChecked(), c.stored == DdeNoWait);
}

INSTANTIATE_TEST_SUITE_P(Modes, DdeModeTable,
                         ::testing::Values(ModeCase{0, DdeWait}, ModeCase{1, DdeNoWait}, ModeCase{5, DdeNoWait},
                                           ModeCase{-1, DdeNoWait}));

}  // namespace
