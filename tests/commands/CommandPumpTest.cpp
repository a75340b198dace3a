// The pump and ApplyParameter: window steps, frames, the timer's arming, and the
// Abort/Retry/Ignore dialog.
#include "tests/support/CommandRoad.h"

#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/QLXPktM.h"

#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using platform::MsgAnswer;
using testsupport::CommandRoad;
using testsupport::DecodeFrame;

namespace {

// Encodes the current gSettings and returns a copy of the first Count bytes. It overwrites the
// shared gFrame on the way, which IgnoredEncodeSendsThePreviousFrame relies on to have an earlier
// frame in place.
std::vector<std::uint8_t> EncodedBytes() {
    EncodeControlFrame();
    return {gFrame.Buffer.begin(), gFrame.Buffer.begin() + gFrame.Count};
}

// A call table whose writes raise, as a send does when the library cannot be reached,
// for the first `failures` frames; later writes go to the recording fake.
class FailingWrites {
public:
    // Starts from a copy of the fake's table and replaces Write alone, so the other calls still
    // reach the fake. The object must stay in scope for as long as writes are meant to fail.
    FailingWrites(testsupport::FakeD2xx& fake, int failures) : table_(fake.table()) {
        remaining() = failures;
        table_.Write = &Write;
        InstallD2xxCalls(&table_);
    }
    // Puts the fake's table back before table_ is destroyed, so the installed calls never outlive
    // the object that holds them.
    ~FailingWrites() { InstallD2xxCalls(&testsupport::CurrentFake().table()); }

private:
    // Write is a plain function pointer and gets no object, so the count has to be static. Two
    // instances at once would share it, and each constructor sets it anew.
    static int& remaining() {
        static int n = 0;
        return n;
    }
    static FT_STATUS Write(FT_HANDLE h, void* buffer, FT_DWORD n, FT_DWORD* written) {
        if (remaining() > 0) {
            --remaining();
            // Thrown before the fake is reached, so a failed write is not recorded. That is why
            // the tests can expect a Write count of 0 after a failure.
            throw FileNotFoundError(D2xxLibraryName());
        }
        return testsupport::CurrentFake().table().Write(h, buffer, n, written);
    }
    d2xx::D2xxCalls table_;
};

TEST_F(CommandRoad, TimerIsCreatedDisarmedAndArmedAt125ms) {
    // A second window that no pump was started on shows the timer as the constructor leaves it.
    QLXBoxF fresh;
    EXPECT_EQ(fresh.TmrCallBack->interval(), 0);
    EXPECT_FALSE(fresh.TmrCallBack->isActive());

    StopCommandPump();
    StartCommandPump();
    EXPECT_EQ(gPump.PumpWindow.data(), window);
    EXPECT_EQ(window->TmrCallBack->interval(), 125);
    EXPECT_TRUE(window->TmrCallBack->isActive());
    EXPECT_EQ(gPump.PumpStopped, 0);
    EXPECT_EQ(gPump.TickActive, 0);
}

// A coarse timer may fire up to 5% late, so a command would wait longer than one period.
TEST_F(CommandRoad, TheTickIsPreciseAndStaysPreciseWhenRearmed) {
    QLXBoxF fresh;
    EXPECT_EQ(fresh.TmrCallBack->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(window->TmrCallBack->timerType(), Qt::PreciseTimer);
    // The gate is filled by hand so that the tick has a code to apply and goes through its whole
    // course, holding the timer and arming it again.
    gGate.Busy = True;
    gGate.PendingCode = -3;
    CommandPumpTick();
    EXPECT_TRUE(window->TmrCallBack->isActive());
    EXPECT_EQ(window->TmrCallBack->timerType(), Qt::PreciseTimer);
    StopCommandPump();
    StartCommandPump();
    EXPECT_EQ(window->TmrCallBack->timerType(), Qt::PreciseTimer);
}

TEST_F(CommandRoad, StartCommandPumpCreatesTheWindowHidden) {
    StopCommandPump();
    // The pump is stopped before its window is deleted. The guarded pointer in gWindows then turns
    // null by itself, which is the state StartCommandPump has to cope with.
    delete gWindows.Main.data();
    ASSERT_TRUE(gWindows.Main.isNull());
    StartCommandPump();
    ASSERT_FALSE(gWindows.Main.isNull());
    EXPECT_EQ(gPump.PumpWindow.data(), gWindows.Main.data());
    EXPECT_FALSE(gWindows.Main->isVisible());
    // The fixture's pointer still names the deleted window and has to follow the new one.
    window = gWindows.Main.data();
}

TEST_F(CommandRoad, TickWithNothingPendingOnlyRearmsTheTimer) {
    // Busy with no pending code is not the tick's to release: the flag is cleared only when a code
    // has been applied.
    gGate.Busy = True;
    CommandPumpTick();
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(fake.count("Write"), 0);
    EXPECT_EQ(window->TmrCallBack->interval(), 125);
    EXPECT_TRUE(window->TmrCallBack->isActive());
    EXPECT_EQ(gPump.TickActive, 0);
}

TEST_F(CommandRoad, CodesOutsideTheSettingsDoNothing) {
    // These differ from what the controls show, so a window step run by mistake would be visible
    // below. The frame count of 0 shows that the encoder did not run either.
    gSettings.IgRange = 0;
    gSettings.VdVolts = 1;
    for (std::int32_t code : {0, 4, -4, 100}) {
        ApplyParameter(code);
        EXPECT_EQ(fake.count("Write"), 0) << code;
    }
    EXPECT_TRUE(window->IgRange[2]->isChecked());
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.00"));
    EXPECT_EQ(gFrame.Count, 0);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CommandRoad, CodeAndItsNegativeApplyTheSameSetting) {
    struct Case {
        std::int32_t code;
        std::function<bool()> shown;
    };
    gSettings = {0, 1, -2.5, 0};
    // Taken before any control moves. All six calls must send these same bytes, since a frame
    // carries every setting and not just the one named by the code.
    const std::vector<std::uint8_t> expected = EncodedBytes();
    const Case cases[] = {
        {1, [&] { return window->IgRange[0]->isChecked(); }},
        {2, [&] { return window->IdRange[1]->isChecked(); }},
        {3, [&] { return window->VdVolts->text() == QStringLiteral("-2.50") && window->VdScroll->value() == -250; }},
    };
    for (const Case& c : cases) {
        for (std::int32_t code : {c.code, -c.code}) {
            // Put the controls back so that each call has something to show.
            window->IgRange[2]->setChecked(true);
            window->IdRange[2]->setChecked(true);
            window->VdVolts->setText(QStringLiteral("0.00"));
            window->VdScroll->setValue(0);
            // Freed only after the controls are back. The previous ApplyParameter left the gate
            // Busy through its own change event, so the events of putting them back are dropped;
            // with a free gate they would be stored in gSettings and spoil the expected frame.
            gGate = {False, 0, DdeNoWait};
            fake.clearCalls();
            ApplyParameter(code);
            EXPECT_TRUE(c.shown()) << code;
            ASSERT_EQ(fake.writes().size(), 1u) << code;
            EXPECT_EQ(fake.writes()[0], expected) << code;
        }
    }
}

TEST_F(CommandRoad, DrainVoltageReadOutAndScrollBar) {
    struct Case {
        const char* command;
        const char* caption;
        int scroll;
        int code;  // converter code the frame carries
    };
    // Caption and scroll bar use volts rounded to hundredths, the frame the unrounded value: 2048
    // + 1.234 * 400 = 2541.6, sent as 2542. For -0.006 V the caption shows -0.01, the bar stands
    // at -1 and the code is 2045.6, sent as 2046.
    const Case cases[] = {
        {"VdVolts = -5", "-5.00", -500, 48},
        {"VdVolts = 1.234", "1.23", 123, 2542},  // the unrounded 1.234 V reaches the box
        {"VdVolts = 0.05", "0.05", 5, 2068},
        {"VdVolts = -0.006", "-0.01", -1, 2046},
        {"VdVolts = 5", "5.00", 500, 4048},
    };
    for (const Case& c : cases) {
        fake.clearCalls();
        SubmitParameterCommand(QString::fromLatin1(c.command));
        CommandPumpTick();
        EXPECT_EQ(window->VdVolts->text(), QString::fromLatin1(c.caption)) << c.command;
        EXPECT_EQ(window->VdScroll->value(), c.scroll) << c.command;
        ASSERT_EQ(fake.writes().size(), 1u) << c.command;
        EXPECT_EQ(DecodeFrame(fake.writes()[0]).code, c.code) << c.command;
        EXPECT_EQ(gGate.Busy, False);
    }
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 5.0);
}

// Busy stays True until the tick has finished, so a command that a moved control submits meanwhile
// finds the gate taken. Each command therefore gives exactly one frame and leaves nothing pending.
TEST_F(CommandRoad, ChangeEventsInsideATickAreDropped) {
    for (const char* command : {"IgRange = 0", "IdRange = 1", "VdVolts = 1.234"}) {
        fake.clearCalls();
        SubmitParameterCommand(QString::fromLatin1(command));
        CommandPumpTick();
        EXPECT_EQ(gGate.Busy, False) << command;
        EXPECT_EQ(gGate.PendingCode, 0) << command;
        EXPECT_EQ(fake.writes().size(), 1u) << command;
    }
    // The scroll bar's own command for 1.23 V was dropped: the setting keeps 1.234 V.
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.234);
    EXPECT_TRUE(window->IgRange[0]->isChecked());
    EXPECT_TRUE(window->IdRange[1]->isChecked());
}

TEST_F(CommandRoad, ChangeEventsOutsideATickAreAccepted) {
    gSettings.IdRange = 0;
    ApplyParameter(2);
    // ApplyParameter does not take the gate itself, so the option's change event finds it free and
    // is accepted as a new command.
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(gGate.PendingCode, -2);

    gGate = {False, 0, DdeNoWait};
    gSettings.VdVolts = 1.234;
    fake.clearCalls();
    ApplyParameter(3);
    // The scroll bar's command stored 1.23 V before the frame was encoded.
    EXPECT_EQ(gGate.PendingCode, -3);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.23);
    ASSERT_EQ(fake.writes().size(), 1u);
    // 2048 + 1.23 * 400 = 2540, where the same setting applied inside a tick gives 2542.
    EXPECT_EQ(DecodeFrame(fake.writes()[0]).code, 2540);
}

// The change event's submit waits in an event loop, in the middle of the outer ApplyParameter. The
// timer's tick runs in that loop, sends a frame and frees the gate, and only then does the outer
// call go on.
TEST_F(CommandRoad, WaitModeChangeEventOutsideATickRunsANestedTick) {
    WaitModeWithTimer();
    gSettings.IgRange = 1;
    ApplyParameter(1);
    // The option's command was applied by a tick inside the outer call, which then
    // sent its own frame.
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
    ASSERT_EQ(fake.writes().size(), 2u);
    EXPECT_EQ(fake.writes()[0], fake.writes()[1]);
    EXPECT_EQ(DecodeFrame(fake.writes()[1]).ig, 1);
}

TEST_F(CommandRoad, FailingSendShowsTheRunTimeErrorDialog) {
    FailingWrites failing(fake, 1);
    boxes.answer(MsgAnswer::Ignore);
    ApplyParameter(1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const platform::MessageBoxRequest& box = boxes.shown[0];
    EXPECT_EQ(box.text, QStringLiteral("Run-Time Error 53\n\r") + FileNotFoundError(D2xxLibraryName()).Description);
    EXPECT_EQ(box.title, QStringLiteral("Vava-Zozidadad Advisor Error"));
    EXPECT_EQ(box.buttons, platform::MsgButtons::AbortRetryIgnore);
    EXPECT_EQ(box.icon, platform::MsgIcon::None);
    EXPECT_EQ(fake.count("Write"), 0);
}

TEST_F(CommandRoad, RetriedSendRepeatsTheSameBytesWithoutEncodingAgain) {
    gSettings = {1, 0, 2.0, 0};
    // Encoded with the settings the first attempt will use, before the open dialog changes them.
    const std::vector<std::uint8_t> expected = EncodedBytes();
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));

    // Two failures and two Retry answers: the third attempt is the one that reaches the fake.
    FailingWrites failing(fake, 2);
    boxes.answer(MsgAnswer::Retry);
    boxes.answer(MsgAnswer::Retry);
    // While the first box is open another road re-encodes the shared frame.
    boxes.whileOpen([] {
        // If a retry read the shared frame again, it would send -3 V. The expected bytes hold only
        // if the send works from its own copy, taken before the first attempt.
        gSettings.VdVolts = -3.0;
        EncodeControlFrame();
    });
    CommandPumpTick();
    EXPECT_EQ(boxes.shown.size(), 2u);
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(fake.writes()[0], expected);
    EXPECT_EQ(gGate.Busy, False);
    // What the instrument was sent is the retried frame's settings, not the re-encoded ones.
    EXPECT_DOUBLE_EQ(LastSentSettings().VdVolts, 2.0);
}

TEST_F(CommandRoad, RetriedEncodeRunsTheEncoderAgain) {
    // A zero point this large makes the encoder raise overflow, error 6, before anything is sent.
    gSettings.DacZero = 1e10;
    SubmitParameterCommand(QStringLiteral("VdVolts = 1.25"));
    boxes.answer(MsgAnswer::Retry);
    // Removes the cause while the box is open, so the retry can succeed only if the encoder reads
    // the settings again.
    boxes.whileOpen([] { gSettings.DacZero = 0; });
    CommandPumpTick();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Run-Time Error 6\n\rOverflow"));
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(DecodeFrame(fake.writes()[0]).code, 2548);
}

TEST_F(CommandRoad, IgnoredSendCompletesTheTickAndReleasesBusy) {
    SubmitParameterCommand(QStringLiteral("IdRange = 0"));
    FailingWrites failing(fake, 1);
    boxes.answer(MsgAnswer::Ignore);
    bool timerHeldDuringTick = false;
    boxes.whileOpen([&] {
        // While the dialog runs its own events the timer is off, TickActive is -1 and the gate is
        // taken, so neither a timer tick nor a new command can cut in.
        timerHeldDuringTick = !window->TmrCallBack->isActive() && gPump.TickActive == -1 && gGate.Busy == True;
    });
    CommandPumpTick();
    EXPECT_TRUE(timerHeldDuringTick);
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
    EXPECT_EQ(gPump.TickActive, 0);
    EXPECT_TRUE(window->TmrCallBack->isActive());
    EXPECT_EQ(window->TmrCallBack->interval(), 125);
    EXPECT_TRUE(window->IdRange[0]->isChecked());
}

TEST_F(CommandRoad, IgnoredEncodeSendsThePreviousFrame) {
    // Leaves a good frame in gFrame. The failed encoding must not touch it, because after Ignore
    // the send goes ahead with whatever the frame holds.
    const std::vector<std::uint8_t> previous = EncodedBytes();
    gSettings.DacZero = 1e10;
    SubmitParameterCommand(QStringLiteral("IgRange = 0"));
    boxes.answer(MsgAnswer::Ignore);
    CommandPumpTick();
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(fake.writes()[0], previous);
}

TEST_F(CommandRoad, WindowStepFailuresGoToTheDialog) {
    struct Case {
        const char* name;
        // Sets gSettings directly, since a command would have limited the value: "IgRange = 99"
        // stores 2 and "VdVolts = 12" stores 5.
        std::function<void()> arrange;
        std::int32_t code;
        QString text;
    };
    // The bar counts hundredths of a volt. 7 V gives 700, beyond its end at 500, hence error 380;
    // 400 V gives 40000, beyond the 32767 of a 16-bit value, hence error 6 before the bar is
    // asked.
    const Case cases[] = {
        {"range index beyond the options", [] { gSettings.IgRange = 5; }, 1,
         QStringLiteral("Run-Time Error 340\n\rControl array element '5' doesn't exist")},
        {"negative range index", [] { gSettings.IdRange = -1; }, 2,
         QStringLiteral("Run-Time Error 340\n\rControl array element '-1' doesn't exist")},
        {"volts the scroll bar refuses", [] { gSettings.VdVolts = 7; }, 3,
         QStringLiteral("Run-Time Error 380\n\rInvalid property value")},
        {"volts beyond a 16-bit value", [] { gSettings.VdVolts = 400; }, 3,
         QStringLiteral("Run-Time Error 6\n\rOverflow")},
    };
    for (const Case& c : cases) {
        // Back to the defaults, so that one case's bad value does not fail in the next.
        gSettings = {};
        c.arrange();
        boxes.shown.clear();
        fake.clearCalls();
        boxes.answer(MsgAnswer::Ignore);
        ApplyParameter(c.code);
        ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
        EXPECT_EQ(boxes.shown[0].text, c.text) << c.name;
        // Ignore goes on to encode and send.
        EXPECT_EQ(fake.count("Write"), 1) << c.name;
    }
    // The caption step ran before the scroll bar step failed.
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("400.00"));
}

TEST_F(CommandRoad, IgnoredCaptionStepStillSetsTheScrollBar) {
    StopCommandPump();
    // Both window steps reach the controls through PumpWindow. Encoding and sending do not need
    // it, so one frame still goes out after the two Ignore answers.
    gPump.PumpWindow = nullptr;
    gSettings.VdVolts = 1;
    boxes.answer(MsgAnswer::Ignore);
    boxes.answer(MsgAnswer::Ignore);
    ApplyParameter(3);
    // Both window steps fail without a window; each gets its own box.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("Run-Time Error 91\n\rObject variable or With block variable not set"));
    EXPECT_EQ(boxes.shown[1].text, boxes.shown[0].text);
    EXPECT_EQ(fake.count("Write"), 1);
}

TEST_F(CommandRoad, AbortStopsThePumpForGood) {
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    {
        // The inner scope puts the recording fake back before the later checks, so a write
        // attempted after the Abort would be counted.
        FailingWrites failing(fake, 1);
        boxes.answer(MsgAnswer::Abort);
        CommandPumpTick();
    }
    // The tick still frees the gate after an Abort, so a submitter waiting on Busy is not left
    // behind.
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
    EXPECT_EQ(gPump.PumpStopped, -1);
    EXPECT_TRUE(gPump.PumpWindow.isNull());
    EXPECT_FALSE(window->TmrCallBack->isActive());
    EXPECT_EQ(window->TmrCallBack->interval(), 0);

    // A later command is refused before the gate: neither stored nor applied, so the
    // file saved at exit never holds a value that its sender was told did not go out.
    const Submission later = SubmitParameterCommand(QStringLiteral("IdRange = 1"));
    EXPECT_EQ(later.Stopped, QStringLiteral("command pump aborted"));
    EXPECT_EQ(gSettings.IdRange, 0);
    EXPECT_EQ(gGate.Busy, False);
    // A direct call stands in for a late timer event: it must neither send nor arm the timer
    // again.
    CommandPumpTick();
    EXPECT_EQ(gGate.PendingCode, 0);
    EXPECT_EQ(fake.count("Write"), 0);
    EXPECT_FALSE(window->TmrCallBack->isActive());
}

// The overflow comes from the encoder, so the Abort falls between the window step and the send,
// and the frame must not go out.
TEST_F(CommandRoad, AbortBeforeTheSendSendsNothing) {
    gSettings.DacZero = 1e10;
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    boxes.answer(MsgAnswer::Abort);
    CommandPumpTick();
    EXPECT_EQ(fake.count("Write"), 0);
    EXPECT_EQ(gPump.PumpStopped, -1);
}

TEST_F(CommandRoad, WaitModeSubmitterWhosePumpStopsIsNotToldOk) {
    // Shut-down stops the pump while a Wait-mode command still waits for its tick: its
    // frame never goes out, and the answer must say so.
    gGate.DdeMode = DdeWait;
    // Fires inside the submitter's own wait loop, after the command was accepted and before a tick
    // could apply it.
    QTimer::singleShot(0, [] { StopCommandPump(); });
    const Submission submission = SubmitParameterCommand(QStringLiteral("VdVolts = 1"));
    // The reason differs from the "command pump aborted" that follows an Abort, so the sender can
    // tell a shut-down from a failure.
    EXPECT_EQ(submission.Stopped, QStringLiteral("QLXBox is shutting down"));
    EXPECT_EQ(fake.count("Write"), 0);
}

TEST_F(CommandRoad, WaitModeSubmitterIsReleasedByAnAbortElsewhere) {
    // The tick never comes: the submitter's wait can only end through the Abort.
    gGate.DdeMode = DdeWait;
    gSettings.DacZero = 1e10;
    boxes.answer(MsgAnswer::Abort);
    // Runs inside the submitter's wait. The encoder overflows, the box answers Abort and the pump
    // stops, all outside a tick.
    QTimer::singleShot(0, [] { ApplyParameter(3); });
    // Should the wait not end, this fails the test instead of hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        ADD_FAILURE() << "the Wait-mode submitter was not released";
        // Clearing Busy is what lets the wait end, so the failure is reported and the test run
        // goes on.
        gGate.Busy = False;
    });
    guard.start(5000);
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    // The guard still running shows that the submit returned through the Abort and not through the
    // guard.
    EXPECT_TRUE(guard.isActive());
    EXPECT_EQ(gPump.PumpStopped, -1);
    // No tick was under way to finish the command, so it stays pending, unlike after an Abort
    // inside a tick.
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(gGate.PendingCode, -1);

    // After the stop, a Wait-mode submit does not wait at all, and is refused.
    gGate = {False, 0, DdeWait};
    EXPECT_EQ(SubmitParameterCommand(QStringLiteral("IdRange = 1")).Stopped, QStringLiteral("command pump aborted"));
    // The gate was freed by hand just before, so the refusal comes from the stopped pump and not
    // from a busy gate.
    EXPECT_EQ(gGate.Busy, False);
    EXPECT_EQ(gGate.PendingCode, 0);
}

TEST_F(CommandRoad, TickAfterStopReturnsAtOnce) {
    StopCommandPump();
    EXPECT_FALSE(window->TmrCallBack->isActive());
    EXPECT_EQ(window->TmrCallBack->interval(), 0);
    // Filled by hand so that there is something to apply; the stopped pump must leave it as it
    // stands, without sending or arming the timer.
    gGate = {True, -1, DdeNoWait};
    CommandPumpTick();
    EXPECT_EQ(gGate.Busy, True);
    EXPECT_EQ(gGate.PendingCode, -1);
    EXPECT_EQ(fake.count("Write"), 0);
    EXPECT_FALSE(window->TmrCallBack->isActive());
}

TEST_F(CommandRoad, NestedTickDuringATickDoesNothing) {
    SubmitParameterCommand(QStringLiteral("IgRange = 0"));
    FailingWrites failing(fake, 1);
    boxes.answer(MsgAnswer::Ignore);
    std::int32_t pendingAfterNestedTick = 0;
    boxes.whileOpen([&] {
        // Called while the outer tick sits in its dialog with TickActive set. The nested call must
        // return before it applies or clears the code, which the outer tick still has to finish.
        CommandPumpTick();
        pendingAfterNestedTick = gGate.PendingCode;
    });
    CommandPumpTick();
    EXPECT_EQ(pendingAfterNestedTick, -1);
    EXPECT_EQ(gGate.PendingCode, 0);
}

}  // namespace
