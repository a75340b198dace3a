// The sweep window under a window manager, as its user meets it: opened from the
// Configuration menu by mouse and by keyboard, a sweep started and run with the keyboard
// (a meter modelling a 10 kOhm resistor on what the box was last sent), its progress bar
// and plot model, its frame kept, and in step with the main window's minimize and restore.
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/core/SweepSetup.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/windows/IVSweepF.h"
#include "tests/support/CommandRoad.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdio>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::measure;
using namespace qlxbox::windows;

namespace {

class ResistorMeter final : public platform::Meter {
public:
    const std::string& address() const override { return address_; }
    const std::string& identity() const override { return address_; }
    void connect(platform::MeterCallback done) override { Answer(std::move(done), address_); }
    void send(const std::string&, platform::MeterCallback done) override { Answer(std::move(done), ""); }
    void query(const std::string&, platform::MeterCallback done) override {
        const FrameSettings sent = LastSentSettings();
        char text[40];
        std::snprintf(text, sizeof text, "%+.8E", sent.VdVolts / 10000.0 / AmperesPerVolt(Amplifier::Id, sent.IdRange));
        // A meter that takes its time, so that the window is seen while it sweeps.
        QTimer::singleShot(20, [done = std::move(done), t = std::string(text), this] { Answer(done, t); });
    }

private:
    void Answer(platform::MeterCallback done, std::string text) {
        platform::MeterAnswer a;
        a.ok = true;
        a.text = std::move(text);
        QTimer::singleShot(0, [done = std::move(done), a] { done(a); });
    }
    std::string address_ = "TCPIP::127.0.0.1::5025::SOCKET";
};

class SweepWindowManager : public testsupport::CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        gSweepSetup = {};
        gSweepSetup.VdStart = -1;
        gSweepSetup.VdStop = 1;
        gSweepSetup.VdStep = 0.1;
        gSweepSetup.SettleMs = 0;
        auto meter = std::make_shared<ResistorMeter>();
        gSweepMeters = [meter] {
            SweepMeters m;
            m.Id = meter;
            m.Settings.timeoutMs = 2000;
            return m;
        };
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override {
        delete gWindows.Sweep.data();
        gSweepMeters = nullptr;
        CommandRoad::TearDown();
    }

    IVSweepF* Sweep() const { return qobject_cast<IVSweepF*>(gWindows.Sweep.data()); }
};

TEST_F(SweepWindowManager, OpensFromTheMenuByMouseAndByKeyboardAndSweepsByKeyboard) {
    // By mouse: the Configuration menu, then its item.
    QMenuBar* bar = window->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(window->Menu_Configure->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Menu_Configure->isVisible(); }, 3000));
    QTest::mouseClick(window->Menu_Configure, Qt::LeftButton, {},
                      window->Menu_Configure->actionGeometry(window->Menu_IV_Sweep).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sweep() && Sweep()->isVisible(); }, 3000)) << "not opened by mouse";
    EXPECT_EQ(Sweep()->windowTitle(), QStringLiteral("QLXBox - I-V Sweep"));
    EXPECT_FALSE(Sweep()->isModal());
    IVSweepF* sweep = Sweep();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sweep->frameGeometry() != sweep->geometry(); }, 5000));

    // Closed by the user, it is hidden and stays built.
    sweep->hide();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // By keyboard: Alt+C opens the menu, V is the item's letter.
    QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Menu_Configure->isVisible(); }, 3000));
    QTest::keyClick(window->Menu_Configure, Qt::Key_V);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sweep->isVisible(); }, 3000)) << "not opened by keyboard";
    EXPECT_EQ(Sweep(), sweep) << "built once";
    ASSERT_TRUE(QTest::qWaitForWindowActive(sweep));

    // Sizeable: the manager may make it larger, and the plot follows.
    const QSize plotBefore = sweep->Plot->size();
    sweep->resize(sweep->size() + QSize(200, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sweep->Plot->width() > plotBefore.width(); }, 3000));

    // Alt+S starts; the bar counts points while it runs.
    QTest::keyClick(sweep, Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sweep->Engine().Running(); }, 3000)) << "Alt+S did not start";
    EXPECT_EQ(sweep->Progress->maximum(), 21);
    EXPECT_FALSE(sweep->StartBtn->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sweep->Progress->value() >= 5; }, 10000));
    EXPECT_LT(sweep->Progress->value(), 21);
    EXPECT_EQ(AnswerQuery(QStringLiteral("Busy?")), QStringLiteral("Busy = 1"));
    // The plot grows point by point.
    EXPECT_EQ(sweep->Plot->Model().curves.at(0).id.size(), static_cast<std::size_t>(sweep->Progress->value()));

    // Minimizing the main window hides it; restoring shows it again, the sweep going on.
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sweep->isVisible(); }, 3000));
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sweep->isVisible(); }, 3000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !sweep->Engine().Running(); }, 20000));
    EXPECT_EQ(sweep->Engine().End(), SweepEnd::Finished) << sweep->Engine().Error();
    EXPECT_EQ(sweep->Progress->value(), 21);
    const SweepPlotModel& model = sweep->Plot->Model();
    ASSERT_EQ(model.curves.size(), 1u);
    ASSERT_EQ(model.curves[0].id.size(), 21u);
    for (const PlotMark& m : model.curves[0].id) {
        EXPECT_EQ(m.kind, PlotMarkKind::Value);
        EXPECT_NEAR(m.y, m.x / 10000.0, 1e-9);
    }
    EXPECT_EQ(model.x.min, -1);
    EXPECT_EQ(model.x.max, 1);
    EXPECT_EQ(AnswerQuery(QStringLiteral("Busy?")), QStringLiteral("Busy = 0"));
    EXPECT_EQ(AnswerQuery(QStringLiteral("VdVolts?")), QStringLiteral("VdVolts = 0.000"));
}

}  // namespace
