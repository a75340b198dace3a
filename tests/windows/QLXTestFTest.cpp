// The exerciser against the recording D2XX fake: what each pass sends, decoded as the
// box decodes it, and how Stop, closing, a nested Start and the restore behave.
#include "qlxbox/windows/QLXTestF.h"

#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/shell/EXITM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/support/FakeD2xx.h"
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpontaneKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

using namespace qlxbox::core;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using namespace qlxbox::shell;

namespace {

// What the box latches: the converter word when select returns to 1, shifted in on the
// clock's rising edges while select is 0, with the range lines as they stand.
struct Latched {
    int code;
    int igField;
    int idField;
};

// The box's own line layout, kept apart from the encoder's.
constexpr std::uint8_t Select = 0x10;
constexpr std::uint8_t Data = 0x20;
constexpr std::uint8_t Clock = 0x40;

std::vector<Latched> DecodeStream(const std::vector<std::vector<std::uint8_t>>& writes) {
    std::vector<Latched> words;
    std::uint8_t previous = Select;
    int shift = 0;
    for (const auto& bytes : writes) {
        for (const std::uint8_t b : bytes) {
            const bool select = b & Select;
            if (!select && (b & Clock) && !(previous & Clock)) shift = ((shift << 1) | ((b & Data) ? 1 : 0)) & 0xFFF;
            if (select && !(previous & Select)) words.push_back({shift, b & 0x03, (b >> 2) & 0x03});
            previous = b;
        }
    }
    return words;
}

// Runs one action at each event pump of a run, in order: a run pumps once per pass.
class PassScript {
public:
    explicit PassScript(std::deque<std::function<void()>> actions) : actions_(std::move(actions)) { next(); }

private:
    void next() {
        if (actions_.empty()) return;
        QTimer::singleShot(0, &context_, [this] {
            auto action = std::move(actions_.front());
            actions_.pop_front();
            next();
            action();
        });
    }
    std::deque<std::function<void()>> actions_;
    QObject context_;  // an action left over when the script ends never runs
};

bool UserClose(QWidget& w) {
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(&w, &event);
    return event.isAccepted();
}

int CodeOf(double volts) { return static_cast<int>(std::nearbyint(volts / 0.0025 + 2048)) & 0xFFF; }

class ExerciserTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSettings = InstrumentSettings{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        gGate.DdeMode = DdeNoWait;
        gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
        main = std::make_unique<QLXBoxF>();
        gWindows.Main = main.get();
        gPump.PumpWindow = main.get();
        window = std::make_unique<QLXTestF>();
    }
    void TearDown() override {
        gWindows = ProgramWindows{};
        gPump = PumpState{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        gSettings = InstrumentSettings{};
    }

    // Starts a run that plays `passes` whole passes and is then stopped.
    void runPasses(int passes) {
        std::deque<std::function<void()>> actions(static_cast<std::size_t>(passes - 1), [] {});
        actions.push_back([this] { window->StopBtn->click(); });
        PassScript script(std::move(actions));
        window->StartBtn->click();
    }
    // A command taken and applied by a pump tick, as the endpoint's are: the read-out and
    // the bar show it, and the settings hold it. What it sent is forgotten.
    void applyCommand(const QString& text) {
        SubmitParameterCommand(text, {CommandSource::Endpoint, 0});
        tick();
        fake.clearCalls();
    }
    // One tick of the pump, by hand: the window's timer stays off, so no tick comes on its own.
    void tick() {
        CommandPumpTick();
        main->DisablePumpTimer();
    }
    int lastWrittenCode() const {
        const auto words = DecodeStream(fake.writes());
        return words.empty() ? -1 : words.back().code;
    }
    std::vector<std::vector<std::uint8_t>> runFrames(std::size_t count) const {
        auto all = fake.writes();
        all.resize(std::min(all.size(), count));
        return all;
    }

    testsupport::FakeD2xx fake;
    std::unique_ptr<QLXBoxF> main;
    std::unique_ptr<QLXTestF> window;
};

TEST(SweepTables, ValuesAtTheEnds) {
    const SweepTable square = BuildSweepTable(0);
    EXPECT_EQ(square[0], -5.0);
    EXPECT_EQ(square[499], -5.0);
    EXPECT_EQ(square[500], 5.0);
    EXPECT_EQ(square[999], 5.0);

    const SweepTable sine = BuildSweepTable(1);
    EXPECT_NEAR(sine[0], 0.0314, 5e-5);
    EXPECT_NEAR(sine[999], -0.0314, 5e-5);
    EXPECT_DOUBLE_EQ(sine[0], 5 * std::sin(1 / 1001.0 * 6.28318));
    EXPECT_DOUBLE_EQ(sine[499], 5 * std::sin(500 / 1001.0 * 6.28318));

    const SweepTable triangle = BuildSweepTable(2);
    EXPECT_NEAR(triangle[0], -4.98, 1e-12);
    EXPECT_NEAR(triangle[499], 5.0, 1e-12);
    EXPECT_NEAR(triangle[500], 4.98, 1e-12);
    EXPECT_NEAR(triangle[999], -5.0, 1e-12);

    const SweepTable ramp = BuildSweepTable(3);
    EXPECT_NEAR(ramp[0], -4.98, 1e-12);
    EXPECT_NEAR(ramp[504], 5.1, 1e-12);
    EXPECT_NEAR(ramp[999], 15.0, 1e-12);
}

TEST(SweepIcons, PolylinePointsInThePicturesTwips) {
    const double centres[SweepCount] = {247.5, 727.5, 1207.5, 1687.5};
    for (int i = 0; i < SweepCount; ++i) {
        SCOPED_TRACE(i);
        const auto periods = IconPolylines(i);
        ASSERT_EQ(periods.size(), 2u);
        EXPECT_EQ(periods[0].first().x(), 40);
        EXPECT_EQ(periods[1].first().x(), 790);
        EXPECT_EQ(periods[1].last().x(), 1540);
        EXPECT_EQ(periods[1], periods[0].translated(750, 0));
        const double c = centres[i];
        switch (i) {
        case 0:
            EXPECT_EQ(periods[0], QPolygonF({{40, c + 150},
                                             {227.5, c + 150},
                                             {227.5, c - 150},
                                             {602.5, c - 150},
                                             {602.5, c + 150},
                                             {790, c + 150}}));
            break;
        case 1:
            ASSERT_EQ(periods[0].size(), 49);
            EXPECT_EQ(periods[0][0], QPointF(40, c));
            EXPECT_DOUBLE_EQ(periods[0][1].x(), 40 + 750.0 / 48);
            EXPECT_NEAR(periods[0][1].y(), c - 150 * std::sin(0.1309), 1e-3);
            EXPECT_DOUBLE_EQ(periods[0][12].y(), c - 150 * std::sin(6.28318 * 12 / 48));
            EXPECT_DOUBLE_EQ(periods[0][48].x(), 790);
            break;
        case 2: EXPECT_EQ(periods[0], QPolygonF({{40, c}, {227.5, c - 150}, {602.5, c + 150}, {790, c}})); break;
        case 3:
            EXPECT_EQ(periods[0], QPolygonF({{40, c - 75}, {227.5, c - 150}, {227.5, c + 150}, {790, c - 75}}));
            break;
        }
    }
}

TEST_F(ExerciserTest, WindowLayoutCaptionsAndTabOrder) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QLXBox - Exercizer"));
    EXPECT_EQ(window->windowIcon().pixmap(32).toImage(), platform::ProgramIcon().pixmap(32).toImage());
    EXPECT_EQ(window->size(), QSize(platform::TwipsToPixelsX(3615), platform::TwipsToPixelsY(3015)));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(216, 212, 200));
    EXPECT_EQ(window->TestFrm->title(), QStringLiteral("  Drain Voltage Exercizer  "));

    struct Place {
        QWidget* widget;
        QRect twips;
        const char* caption;
    };
    const Place places[] = {
        {window->TestFrm, {120, 120, 3375, 2775}, nullptr},
        {window->TestPicBox, {1560, 240, 1575, 1935}, nullptr},
        {window->TstOpt[0], {360, 360, 1095, 255}, "Square"},
        {window->TstOpt[1], {360, 840, 1095, 255}, "Sine"},
        {window->TstOpt[2], {360, 1320, 1095, 255}, "Triangle"},
        {window->TstOpt[3], {360, 1800, 1095, 255}, "Trapezoid"},
        {window->StartBtn, {600, 2280, 735, 255}, "Start"},
        {window->StopBtn, {2040, 2280, 735, 255}, "Stop"},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        const QRect& t = p.twips;
        EXPECT_EQ(p.widget->geometry(), platform::TwipsRect(t.x(), t.y(), t.width(), t.height()));
        if (p.caption) {
            const auto* button = qobject_cast<QAbstractButton*>(p.widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromLatin1(p.caption));
        }
    }
    EXPECT_EQ(window->TestPicBox->parentWidget(), window->TestFrm);
    for (QRadioButton* option : window->TstOpt) EXPECT_FALSE(option->isChecked());

    QWidget* const order[] = {window->TstOpt[0], window->TstOpt[1], window->TstOpt[2],
                              window->TstOpt[3], window->StartBtn,  window->StopBtn};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }
}

TEST_F(ExerciserTest, ThePictureLeavesTheFramesTopBorderWhole) {
    window->show();
    QApplication::processEvents();
    const QImage frame = window->TestFrm->grab().toImage();
    const QRect picture = window->TestPicBox->geometry();
    const QColor paper(216, 212, 200);
    // The border's rows, found right of the picture, where nothing else is drawn, within
    // the caption's reach of the picture's top.
    const int outside = picture.right() + 6;
    const int reach = picture.top() + window->TestFrm->fontMetrics().height();
    std::vector<int> borderRows;
    for (int y = 0; y < reach; ++y)
        if (frame.pixelColor(outside, y) != paper) borderRows.push_back(y);
    ASSERT_FALSE(borderRows.empty()) << "no top border drawn";
    // The same rows above the picture's middle are drawn as they are beside it.
    for (const int y : borderRows) {
        SCOPED_TRACE(y);
        for (const int x : {picture.left() + 2, picture.center().x(), picture.right() - 2})
            EXPECT_EQ(frame.pixelColor(x, y), frame.pixelColor(outside, y)) << x;
    }
    window->hide();
}

TEST_F(ExerciserTest, PictureKeepsTheIconsDrawnOnIt) {
    const QImage picture = window->TestPicBox->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    const QColor paper(216, 212, 200);
    const auto at = [&](double x, double y) {
        const double sx = picture.width() / 1575.0;
        const double sy = picture.height() / 1935.0;
        return picture.pixelColor(static_cast<int>(x * sx), static_cast<int>(y * sy));
    };
    // The square's high stretch, and the sawtooth's drop a quarter period in.
    EXPECT_EQ(at(415, 97.5), ink);
    EXPECT_EQ(at(227.5, 1687.5), ink);
    EXPECT_EQ(at(977.5, 1687.5), ink);
    // Between the icons and in the corners nothing is drawn: the frame shows through.
    EXPECT_EQ(at(415, 487.5).alpha(), 0);
    EXPECT_EQ(at(5, 5).alpha(), 0);
    EXPECT_EQ(at(1570, 1930).alpha(), 0);
    // On the window the picture shows the frame's background there.
    window->show();
    QApplication::processEvents();
    const QImage shown = window->TestPicBox->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 4, shown.height() / 4), paper);
}

TEST_F(ExerciserTest, APassWritesTheTablesConverterCodes) {
    for (int table = 0; table < SweepCount; ++table) {
        SCOPED_TRACE(table);
        fake.clearCalls();
        // Start before any option was clicked plays the Square table.
        if (table > 0) window->TstOpt[static_cast<std::size_t>(table)]->click();
        EXPECT_EQ(window->SelectedTable, table);
        runPasses(1);

        const auto frames = runFrames(1000);
        ASSERT_EQ(fake.count("Write"), 1001);  // one pass and the restore
        for (const auto& f : frames) ASSERT_EQ(f.size(), 27u);
        const auto words = DecodeStream(frames);
        ASSERT_EQ(words.size(), 1000u);
        for (int k = 1; k <= SweepLength; ++k) {
            int expected = 0;
            switch (table) {
            case 0: expected = k <= 500 ? 48 : 4048; break;
            case 1: expected = CodeOf(5 * std::sin(k / 1001.0 * 6.28318)); break;
            case 2: expected = k <= 500 ? 8 * k + 48 : 4048 - 8 * (k - 500); break;
            case 3: expected = (8 * k + 48) % 4096; break;
            }
            ASSERT_EQ(words[static_cast<std::size_t>(k - 1)].code, expected) << "sample " << k;
        }
        if (table == 3) {
            EXPECT_EQ(words[504].code, 4088);
            EXPECT_EQ(words[505].code, 0);
            EXPECT_EQ(words[999].code, 3952);
        }
        EXPECT_EQ(window->RunState, RunStates::Idle);
    }
}

TEST_F(ExerciserTest, RangeChangedBetweenPassesReachesTheNextPass) {
    gSettings.IgRange = 0;
    gSettings.IdRange = 2;
    std::deque<std::function<void()>> actions;
    actions.push_back([] { gSettings.IgRange = 1; });
    actions.push_back([this] { window->StopBtn_Click(); });
    PassScript script(std::move(actions));
    window->StartBtn_Click();

    const auto words = DecodeStream(runFrames(2000));
    ASSERT_EQ(words.size(), 2000u);
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(words[i].igField, i < 1000 ? 3 : 2) << i;
        ASSERT_EQ(words[i].idField, 1) << i;
    }
}

TEST_F(ExerciserTest, TableChosenDuringARunPlaysFromTheNextPass) {
    std::deque<std::function<void()>> actions;
    actions.push_back([this] { window->TstOpt[2]->click(); });
    actions.push_back([this] { window->StopBtn_Click(); });
    PassScript script(std::move(actions));
    window->StartBtn_Click();

    const auto words = DecodeStream(runFrames(2000));
    ASSERT_EQ(words.size(), 2000u);
    EXPECT_EQ(words[999].code, 4048);  // the Square's last sample
    EXPECT_EQ(words[1000].code, 56);   // the Triangle's first
    EXPECT_EQ(words[1499].code, 4048);
}

TEST_F(ExerciserTest, StopEndsTheRunAfterTheCurrentPass) {
    runPasses(3);
    EXPECT_EQ(fake.count("Write"), 3001);
    EXPECT_EQ(window->RunState, RunStates::Idle);
}

TEST_F(ExerciserTest, UserCloseHidesTheWindowAndEndsTheRun) {
    window->show();
    QApplication::processEvents();
    bool accepted = true;
    std::deque<std::function<void()>> actions;
    actions.push_back([] {});
    actions.push_back([&] {
        accepted = UserClose(*window);
        EXPECT_EQ(window->RunState, RunStates::Idle);
    });
    PassScript script(std::move(actions));
    window->StartBtn_Click();

    EXPECT_FALSE(accepted);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(fake.count("Write"), 2001);
    EXPECT_EQ(window->RunState, RunStates::Idle);
}

TEST_F(ExerciserTest, ProgramCloseGoesThrough) {
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());

    window->show();
    window->RunState = RunStates::Running;
    EXPECT_FALSE(UserClose(*window));
    EXPECT_EQ(window->RunState, RunStates::Idle);
    EXPECT_FALSE(window->isVisible());
}

// The end of a run sends the drain voltage the settings held, to the last digit; the
// read-out's two decimals are only what it shows.
TEST_F(ExerciserTest, RestoreSendsTheHeldSettingExactly) {
    for (const double volts : {1.25, -4.5, 1.234, -5.0, 5.0, 0.0}) {
        SCOPED_TRACE(volts);
        applyCommand(QStringLiteral("VdVolts = ") + QString::number(volts));
        main->VdVolts->setText(QStringLiteral("-3.00"));  // not what is restored
        runPasses(1);
        EXPECT_EQ(gSettings.VdVolts, volts);
        EXPECT_EQ(main->VdVolts->text(), FormatFixed(volts, 2));
        const auto words = DecodeStream(fake.writes());
        ASSERT_EQ(words.size(), 1001u);
        EXPECT_EQ(words.back().code, CodeOf(volts));
    }
}

// A command taken between two passes, applied by a tick a pass later: the tick shows and
// sends the command's value, not the sample that the pass before ended on, and the run
// restores it. Trapezoid's last sample, +15 V, does not even fit the bar.
TEST_F(ExerciserTest, ACommandBetweenPassesIsWhatThePumpShowsSendsAndTheRunRestores) {
    for (int table = 0; table < SweepCount; ++table) {
        SCOPED_TRACE(table);
        applyCommand(QStringLiteral("VdVolts = -1.25"));
        window->TstOpt[static_cast<std::size_t>(table)]->click();
        testsupport::ScriptedMessageBoxes boxes;
        QString shownAfterTick;
        int sentByTick = -1;
        std::deque<std::function<void()>> actions;
        actions.push_back([] { SubmitParameterCommand(QStringLiteral("VdVolts = 1"), {CommandSource::Endpoint, 0}); });
        // The tick's send waits in the event loop, where a script's later steps would run:
        // the steps after it are set up once it is over, for the pumps of passes 3 and 4.
        std::unique_ptr<PassScript> afterTick;
        actions.push_back([&] {
            tick();
            shownAfterTick = main->VdVolts->text();
            sentByTick = lastWrittenCode();
            afterTick = std::make_unique<PassScript>(
                std::deque<std::function<void()>>{[] {}, [this] { window->StopBtn_Click(); }});
        });
        PassScript script(std::move(actions));
        window->StartBtn_Click();

        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(shownAfterTick, QStringLiteral("1.00"));
        EXPECT_EQ(sentByTick, CodeOf(1.0));
        EXPECT_EQ(gSettings.VdVolts, 1.0);
        EXPECT_EQ(main->VdVolts->text(), QStringLiteral("1.00"));
        const auto words = DecodeStream(fake.writes());
        ASSERT_EQ(words.size(), 4002u);  // four passes, the tick's frame and the restore
        EXPECT_EQ(words.back().code, CodeOf(1.0));
    }
}

// Between passes, when queries are answered, the last frame is a sample: the answer is its
// voltage as the box decoded the code, never the table's value beyond the box's range.
TEST_F(ExerciserTest, AQueryDuringARunAnswersTheVoltsTheBoxDecoded) {
    for (int table = 0; table < SweepCount; ++table) {
        SCOPED_TRACE(table);
        fake.clearCalls();
        window->TstOpt[static_cast<std::size_t>(table)]->click();
        QString answer;
        int latched = -1;
        std::deque<std::function<void()>> actions;
        actions.push_back([&] {
            answer = AnswerQuery(QStringLiteral("VdVolts?")).value_or(QString());
            latched = lastWrittenCode();
        });
        actions.push_back([this] { window->StopBtn_Click(); });
        PassScript script(std::move(actions));
        window->StartBtn_Click();

        const double volts = LeadingNumber(answer.mid(answer.indexOf(QLatin1Char('=')) + 1));
        EXPECT_EQ(answer, QStringLiteral("VdVolts = ") + FormatFixed((latched - 2048) * 0.0025, 3));
        EXPECT_LE(std::abs(volts), 5.0);
        if (table == 3) {
            EXPECT_EQ(answer, QStringLiteral("VdVolts = 4.760"));  // code 3952, the table's 15 V
        }
    }
}

TEST_F(ExerciserTest, NestedStartRunsInsideTheFirstAndRestoresTwice) {
    applyCommand(QStringLiteral("VdVolts = 2"));
    std::deque<std::function<void()>> actions;
    actions.push_back([this] { window->StartBtn->click(); });  // pump of outer pass 1
    actions.push_back([this] { window->StopBtn->click(); });   // pump of inner pass 1
    PassScript script(std::move(actions));
    window->StartBtn->click();

    // Outer pass, inner pass, the inner restore, then the outer restore.
    const auto words = DecodeStream(fake.writes());
    ASSERT_EQ(words.size(), 2002u);
    EXPECT_EQ(words[2000].code, CodeOf(2.0));
    EXPECT_EQ(words[2001].code, CodeOf(2.0));
    EXPECT_EQ(window->RunState, RunStates::Idle);
}

TEST_F(ExerciserTest, WithoutADeviceFramesAreEncodedButNotWritten) {
    gLink.Handle = nullptr;
    applyCommand(QStringLiteral("VdVolts = -1.25"));
    std::deque<std::function<void()>> actions;
    actions.push_back([this] {
        // The frame holds the Square's last sample; the settings still hold the user's voltage.
        EXPECT_EQ(gSettings.VdVolts, -1.25);
        EXPECT_EQ(DecodeStream({std::vector<std::uint8_t>(gFrame.Buffer.begin(), gFrame.Buffer.begin() + gFrame.Count)})
                      .at(0)
                      .code,
                  4048);
        window->StopBtn_Click();
    });
    PassScript script(std::move(actions));
    window->StartBtn_Click();
    EXPECT_EQ(fake.count("Write"), 0);
}

TEST_F(ExerciserTest, FailedWritesAreKeptAsStatusAndTheRunGoesOn) {
    fake.status["Write"] = d2xx::FT_IO_ERROR;
    std::int32_t statusDuringRun = 0;
    std::deque<std::function<void()>> actions;
    actions.push_back([&] {
        statusDuringRun = gLink.LastStatus;
        window->StopBtn_Click();
    });
    PassScript script(std::move(actions));
    window->StartBtn_Click();
    EXPECT_EQ(statusDuringRun, static_cast<std::int32_t>(d2xx::FT_IO_ERROR));
    EXPECT_GE(fake.count("Write"), 1000);
}

TEST_F(ExerciserTest, ARaisedErrorEndsTheRunWithAMessage) {
    gSettings.DacZero = std::nan("");
    // Set as the command road sets it; a sample that fails to encode must not stay there.
    gSettings.VdVolts = 1.0;
    testsupport::ScriptedMessageBoxes boxes;
    boxes.answer(platform::MsgAnswer::Ok);
    boxes.whileOpen([] { gSettings.DacZero = 0; });
    window->StartBtn_Click();

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("QLXBox - Exercizer"));
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Run-Time Error 11\nFloating-point error"));
    EXPECT_EQ(boxes.shown[0].icon, platform::MsgIcon::Error);
    EXPECT_EQ(window->RunState, RunStates::Idle);
    // Nothing of the broken run was sent; the restore was.
    const auto words = DecodeStream(fake.writes());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].code, CodeOf(1.0));
}

TEST_F(ExerciserTest, LoadCreatesTheWindowHiddenOnce) {
    QWidget& first = LoadQLXTestF();
    EXPECT_NE(qobject_cast<QLXTestF*>(&first), nullptr);
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(gWindows.Test.data(), &first);
    EXPECT_EQ(&LoadQLXTestF(), &first);
    delete &first;
}

// Ending the program in the middle of a run: the saved drain voltage, and the last word the
// box latched, are the user's setting, never the sample of that moment: the one applied
// before the run, or a command taken between two passes and applied by a tick a pass later.
TEST_F(ExerciserTest, ProgramEndDuringARunSavesAndLeavesTheUsersVoltage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto endDuringRun = [this](int table, bool commandDuringRun) {
        auto* folder = new QTemporaryDir;
        folder->setAutoRemove(false);
        const QString root = folder->path();
        delete folder;
        QDir(root).mkdir(QStringLiteral("QLXBoxCfg"));
        gIdentity.AppFolder = root + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        gWindows.Test = window.get();
        SetEndProgramHandler([this, root](int code) {
            QFile cfg(root + QStringLiteral("/QLXBoxCfg/QLXBox.cfg"));
            QByteArray volts = "none";
            if (cfg.open(QIODevice::ReadOnly))
                for (const QByteArray& line : cfg.readAll().split('\n'))
                    if (line.startsWith("VdVolts")) volts = line.trimmed();
            const int box = lastWrittenCode();
            QDir(root).removeRecursively();
            std::fprintf(stderr, "ended %d saved [%s] box %d\n", code, volts.constData(), box);
            std::fflush(stderr);
            ::_exit(code);
        });
        applyCommand(QStringLiteral("VdVolts = -1.25"));
        main->show();
        window->TstOpt[static_cast<std::size_t>(table)]->click();
        // A dialog (a sample that does not fit the bar) is answered, and shows in the result.
        testsupport::ScriptedMessageBoxes boxes;
        // As above, the steps after the tick are set up once its send is over.
        std::unique_ptr<PassScript> afterTick;
        const auto closeAfterAPass = [&] {
            afterTick =
                std::make_unique<PassScript>(std::deque<std::function<void()>>{[] {}, [this] { main->close(); }});
        };
        std::deque<std::function<void()>> actions;
        if (commandDuringRun) {
            actions.push_back([] {
                SubmitParameterCommand(QStringLiteral("VdVolts = 1"), {CommandSource::Endpoint, 0});
            });
            actions.push_back([&] {
                tick();
                closeAfterAPass();
            });
        } else {
            actions.push_back(closeAfterAPass);
        }
        PassScript script(std::move(actions));
        window->StartBtn_Click();
    };
    const auto expected = [](const char* saved, double volts) {
        return std::string("ended 0 saved \\[VdVolts = ") + saved + "\\] box " + std::to_string(CodeOf(volts));
    };
    for (int table = 0; table < SweepCount; ++table) {
        SCOPED_TRACE(table);
        EXPECT_EXIT(endDuringRun(table, false), ::testing::ExitedWithCode(0), expected("-1.250", -1.25));
        EXPECT_EXIT(endDuringRun(table, true), ::testing::ExitedWithCode(0), expected("1.000", 1.0));
    }
}
}  // namespace
