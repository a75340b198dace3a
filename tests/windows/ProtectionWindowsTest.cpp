// The protection limits in the windows: the dialog puts them in force, the parameter
// window's bar and scale follow without a control moving, and the exerciser checks a
// table against them before it starts.
#include "tests/support/CommandRoad.h"

#include "platform/desktop/Twips.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/windows/ProtectF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <map>
#include <memory>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using platform::MsgAnswer;
using testsupport::CommandRoad;
using testsupport::DecodeFrame;

namespace {

// The tests' own volts-to-code rule, kept apart from the encoder so that it can check it: 2.5 mV
// per step around 2048, so 1 V gives 400 + 2048 = 2448 and -5 V gives 48. It neither clamps nor
// masks; a caller that may leave the 12-bit range must mask the result.
int CodeOf(double volts) { return static_cast<int>(std::lrint(volts / 0.0025 + 2048)); }

class ProtectionWindows : public CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        exerciser = std::make_unique<QLXTestF>();
        gWindows.Test = exerciser.get();
    }
    void TearDown() override {
        // A test that never opened the dialog deletes null here, which does nothing. A dialog left
        // alive would break the first test, which expects none before the menu is used.
        delete gWindows.Protect.data();
        exerciser.reset();
        CommandRoad::TearDown();
        // The limits are global, so without this reset one test's limit would refuse or ramp the
        // voltages of the next.
        gProtection = {};
    }

    // Submitting alone is not enough: the tick makes the pump carry the command out before the
    // test looks at the result.
    void Apply(const QString& command) {
        SubmitParameterCommand(command);
        CommandPumpTick();
    }

    // Every control's place, so that a test can tell that none moved.
    std::map<QString, QRect> Places() const {
        std::map<QString, QRect> places;
        int i = 0;
        // The search is recursive and the running number keeps controls of one class apart, so a
        // control added, removed or reordered changes the map just as a moved one does.
        for (const QWidget* child : window->centralWidget()->findChildren<QWidget*>())
            places[QString::number(i++) + QLatin1Char(' ') + QString::fromLatin1(child->metaObject()->className())] =
                child->geometry();
        return places;
    }

    // Plays one pass: Stop is pressed at the pass's event pump.
    void StartOnePass() {
        // Queued before the start because StartBtn_Click returns only when the run is over; the
        // timer fires when the run first lets events through. Queued afterwards, nothing would end
        // the run.
        QTimer::singleShot(0, exerciser.get(), [this] { exerciser->StopBtn_Click(); });
        exerciser->StartBtn_Click();
    }

    // Goes through the menu action as a user would. The action returns with the dialog still open,
    // so the caller can set its boxes and press its buttons.
    ProtectF& OpenDialog() {
        window->Menu_Configure_Protection->trigger();
        auto* dialog = qobject_cast<ProtectF*>(gWindows.Protect.data());
        EXPECT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        return *dialog;
    }

    // Owned here; gWindows.Test only points to it.
    std::unique_ptr<QLXTestF> exerciser;
};

TEST_F(ProtectionWindows, TheDialogIsBuiltOnFirstUseAndPutsTheLimitsInForce) {
    EXPECT_TRUE(gWindows.Protect.isNull()) << "nothing of it exists before it is asked for";
    EXPECT_EQ(window->Menu_Configure_Protection->text(), QStringLiteral("&Protection..."));
    // Starts above the limit set later, so that putting 1 V in force has a voltage to bring down.
    Apply(QStringLiteral("VdVolts = 4"));
    const std::map<QString, QRect> before = Places();

    ProtectF& dialog = OpenDialog();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("QLXBox - Protection"));
    EXPECT_DOUBLE_EQ(dialog.VdLimitBox->value(), 5);
    EXPECT_DOUBLE_EQ(dialog.VdSlewBox->value(), 0);
    EXPECT_EQ(dialog.VdSlewBox->text(), QStringLiteral("Off"));
    dialog.VdLimitBox->setValue(1);
    dialog.VdSlewBox->setValue(0.1);
    fake.clearCalls();
    dialog.Buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_DOUBLE_EQ(gProtection.VdLimit, 1);
    EXPECT_DOUBLE_EQ(gProtection.VdSlew, 0.1);
    // The bar counts hundredths of a volt, so a limit of 1 V gives -100 to 100.
    EXPECT_EQ(window->VdScroll->minimum(), -100);
    EXPECT_EQ(window->VdScroll->maximum(), 100);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QLXBox - Set Parameters"));
    EXPECT_EQ(Places(), before) << "no control moved";

    // The box held 4 V: the voltage comes down to the limit through the pump, ramped.
    CommandPumpTick();
    std::vector<int> codes;
    for (const auto& frame : fake.writes()) codes.push_back(DecodeFrame(frame).code.value_or(-1));
    // From 4 V to 1 V in steps of 0.1 V is 30 frames. The first is already one step down, 3.9 V or
    // code 3608, and the last is 1 V, code 2448.
    ASSERT_EQ(codes.size(), 30u);
    EXPECT_EQ(codes.front(), CodeOf(3.9));
    EXPECT_EQ(codes.back(), CodeOf(1));
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1);
    EXPECT_EQ(window->VdScroll->value(), 100);
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("1.00"));

    // Cancel keeps what is in force; the dialog opens again on the values in force.
    ProtectF& again = OpenDialog();
    // Closing only hides the dialog. The same object comes back, so it has to reload its boxes
    // each time or the cancelled 3 V would still show.
    EXPECT_EQ(&again, &dialog);
    EXPECT_DOUBLE_EQ(again.VdLimitBox->value(), 1);
    again.VdLimitBox->setValue(3);
    again.Buttons->button(QDialogButtonBox::Cancel)->click();
    EXPECT_DOUBLE_EQ(gProtection.VdLimit, 1);
    EXPECT_DOUBLE_EQ(OpenDialog().VdLimitBox->value(), 1);
}

TEST_F(ProtectionWindows, TheScaleMarksTheLimitsEndsOnlyWhileOneIsInForce) {
    // Samples one pixel near the top of the scale at the place of the given voltage. The grabbed
    // image is in device pixels, hence the ratio.
    const auto marked = [this](double volts) {
        const QImage scale = window->VFrame->grab().toImage();
        const int x = platform::TwipsToPixelsX(QLXBoxF::ScaleTwipsOf(volts));
        const double ratio = scale.devicePixelRatio();
        return scale.pixelColor(static_cast<int>(x * ratio), static_cast<int>(2 * ratio)) == LimitMarkColour;
    };
    EXPECT_FALSE(marked(-5));
    EXPECT_FALSE(marked(5));
    ApplyProtection(2, 0);
    EXPECT_TRUE(marked(-2));
    EXPECT_TRUE(marked(2));
    EXPECT_FALSE(marked(0));
    EXPECT_TRUE(window->VdScroll->toolTip().contains(QStringLiteral("2.000 V")));
    // A limit of 5 V is the full range and counts as none in force, so the marks go away and the
    // bar returns to 500 hundredths.
    ApplyProtection(5, 0);
    EXPECT_FALSE(marked(-2));
    EXPECT_FALSE(marked(2));
    EXPECT_EQ(window->VdScroll->maximum(), 500);
}

TEST_F(ProtectionWindows, TheBarsEndSendsTheLimit) {
    ApplyProtection(1.234, 0);
    // 1.234 V becomes 123 hundredths, so the bar's lower end asks for -1.23 V, which is code 1556.
    EXPECT_EQ(window->VdScroll->maximum(), 123);
    window->VdScroll->setValue(window->VdScroll->minimum());
    CommandPumpTick();
    ASSERT_FALSE(fake.writes().empty());
    EXPECT_EQ(DecodeFrame(fake.writes().back()).code, CodeOf(-1.23));
    // A limit that the bar's hundredths round beyond: the command holds the box to it.
    ApplyProtection(1.235, 0);
    window->VdScroll->setValue(window->VdScroll->maximum());
    CommandPumpTick();
    // The bar's end asks for more than 1.235 V; the command cuts it to exactly the limit, 494
    // steps above 2048, code 2542.
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.235);
    EXPECT_EQ(DecodeFrame(fake.writes().back()).code, CodeOf(1.235));
}

TEST_F(ProtectionWindows, TheExerciserRefusesATableBeyondTheLimitAndNamesBoth) {
    // Set directly, without ApplyProtection, since the exerciser reads the limit when Start is
    // pressed. Each built-in table reaches beyond 4.999 V, so all are refused.
    gProtection.VdLimit = 4.999;
    for (std::size_t table = 0; table < SweepCount; ++table) {
        SCOPED_TRACE(table);
        boxes.shown.clear();
        // The answer has to be waiting before Start is pressed, because the box is answered inside
        // that call.
        boxes.answer(MsgAnswer::Ok);
        fake.clearCalls();
        exerciser->TstOpt[table]->click();
        exerciser->StartBtn_Click();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, QStringLiteral("QLXBox - Exercizer"));
        EXPECT_EQ(boxes.shown[0].icon, platform::MsgIcon::Error);
        EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("4.999 V")));
        EXPECT_TRUE(boxes.shown[0].text.contains(exerciser->TstOpt[table]->text()));
        EXPECT_EQ(fake.count("Write"), 0) << "nothing was sent, not even a restore";
        EXPECT_EQ(exerciser->RunState, RunStates::Idle);
    }

    // A table of 2.5 V amplitude: refused under 1 V, played under 2.5 V.
    for (int k = 0; k < SweepLength; ++k)
        exerciser->SweepTables[0][static_cast<std::size_t>(k)] = 2.5 * std::sin(k / 1000.0 * 6.283185307);
    exerciser->TstOpt[0]->click();
    // The sine peaks at sample 250 with 2.5 V. The message below still says Square, as the name
    // comes from the option and not from the samples.
    EXPECT_DOUBLE_EQ(TableAmplitude(exerciser->SweepTables[0], 0), 2.5);
    gProtection.VdLimit = 1;
    boxes.shown.clear();
    boxes.answer(MsgAnswer::Ok);
    fake.clearCalls();
    exerciser->StartBtn_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("The Square table reaches 2.500 V, beyond the drain-voltage limit of 1.000 V.\n"
                             "The run is not started."));
    EXPECT_EQ(fake.count("Write"), 0);
    // A limit equal to the amplitude lets the table play; only a table beyond it is refused.
    gProtection.VdLimit = 2.5;
    boxes.shown.clear();
    StartOnePass();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(fake.count("Write"), SweepLength + 1) << "one pass and the restore";
}

TEST_F(ProtectionWindows, TheExerciserWarnsBeforeStepsBeyondTheSlewAndPlaysThemUnramped) {
    gProtection.VdSlew = 0.1;
    struct Case {
        std::size_t table;
        bool warns;
        const char* largestStep;
    };
    // The warning goes by the largest step between samples: a jump from one 5 V extreme to the
    // other is 10 V. Tables 1 and 2 have no step above 0.1 V and start without a question.
    const Case cases[] = {{0, true, "10.000 V"}, {1, false, ""}, {2, false, ""}, {3, true, "10.220 V"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        exerciser->TstOpt[c.table]->click();
        boxes.shown.clear();
        fake.clearCalls();
        if (c.warns) {
            boxes.answer(MsgAnswer::Cancel);
            exerciser->StartBtn_Click();
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].buttons, platform::MsgButtons::StartCancel);
            EXPECT_EQ(boxes.shown[0].defaultAnswer, MsgAnswer::Cancel);
            EXPECT_TRUE(boxes.shown[0].text.contains(QString::fromLatin1(c.largestStep)));
            EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("0.100 V")));
            EXPECT_EQ(fake.count("Write"), 0) << "Cancel sends nothing";
            boxes.answer(MsgAnswer::Start);
        }
        StartOnePass();
        // The list is not cleared between the two starts, so a warned table shows two boxes, one
        // cancelled and one accepted.
        EXPECT_EQ(boxes.shown.size(), c.warns ? 2u : 0u);
        // Guards the indexing below. The cancelled start wrote nothing, so write 0 is sample 0;
        // the frames after the pass belong to the restore and are not counted here.
        ASSERT_GE(fake.writes().size(), static_cast<std::size_t>(SweepLength));
        // The table's own frames, unramped: exactly one per sample.
        for (std::size_t k = 0; k < static_cast<std::size_t>(SweepLength); ++k)
            ASSERT_EQ(DecodeFrame(fake.writes()[k]).code, CodeOf(exerciser->SweepTables[c.table][k]) & 0xFFF)
                << "sample " << k;
    }
}

TEST_F(ProtectionWindows, ALimitLoweredDuringARunEndsItAndTheBoxComesWithin) {
    exerciser->TstOpt[0]->click();
    // At the first pass's event pump the user lowers the limit; should the run go on, the
    // next event pump stops it.
    int pumps = 0;
    QTimer user;
    // An interval of 0 fires each time the run lets events through, which makes the counter a
    // count of event pumps.
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (++pumps == 1) ApplyProtection(1, 0);
        else exerciser->StopBtn_Click();
    });
    user.start();
    // This is the voltage the run would restore at its end. With the limit lowered to 1 V
    // meanwhile, the one restore frame must carry 1 V, code 2448, and not 3 V.
    gSettings.VdVolts = 3;
    exerciser->StartBtn_Click();
    user.stop();
    const auto writes = fake.writes();
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(SweepLength + 1)) << "no second pass";
    EXPECT_EQ(DecodeFrame(writes.back()).code, CodeOf(1));
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1);
}

}  // namespace
