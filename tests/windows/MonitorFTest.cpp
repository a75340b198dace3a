// The monitor window: its design, that it observes the wire only while shown, its
// read-outs and red mark after recorded writes, and an exerciser run seen through it.
#include "platform/desktop/EventWait.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace qlxbox::windows {

using commands::gPump;
using commands::PumpState;
using core::CommandGate;
using core::ControlFrame;
using core::DdeNoWait;
using core::DeviceLink;
using core::gFrame;
using core::gGate;
using core::gLink;
using core::gSettings;
using core::InstrumentSettings;
using link::AttachedFrameObservers;
using link::EncodeControlFrame;
using link::EncodedMeaning;
using link::FrameOrigin;
using link::WriteFrame;

namespace {

class MonitorWindow : public ::testing::Test {
protected:
    // The settings, frame, link and gate are globals shared by the process, so each test starts
    // from fresh ones. The handle must be the fake's for WriteFrame to end in the recorder.
    void SetUp() override {
        gSettings = InstrumentSettings{};
        gFrame = ControlFrame{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        gGate.DdeMode = DdeNoWait;
        gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
        monitor = std::make_unique<MonitorF>();
    }
    // The monitor goes first, then the observer count is checked: a window destroyed while shown
    // must have detached itself, or the next frame would be handed to a dead object.
    void TearDown() override {
        monitor.reset();
        EXPECT_EQ(AttachedFrameObservers(), 0);
        gWindows = ProgramWindows{};
        gPump = PumpState{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        gSettings = InstrumentSettings{};
        gFrame = ControlFrame{};
    }
    // Encodes and writes a frame directly, without the command pump. EncodedMeaning tells the
    // observers what was intended, which the monitor compares with what it decodes from the bytes.
    void write(double volts, std::int32_t ig = 2, std::int32_t id = 2) {
        gSettings.VdVolts = volts;
        gSettings.IgRange = ig;
        gSettings.IdRange = id;
        EncodeControlFrame();
        WriteFrame(FrameOrigin::Pump, gFrame.Buffer.data(), static_cast<std::uint32_t>(gFrame.Count), EncodedMeaning());
    }

    testsupport::FakeD2xx fake;
    std::unique_ptr<MonitorF> monitor;
};

TEST_F(MonitorWindow, DesignAndLoad) {
    EXPECT_EQ(monitor->windowTitle(), QStringLiteral("QLXBox - Monitor"));
    EXPECT_EQ(monitor->objectName(), QStringLiteral("MonitorF"));
    EXPECT_FALSE(monitor->windowIcon().isNull());
    EXPECT_FALSE(monitor->isModal());
    EXPECT_NE(monitor->minimumSize(), monitor->maximumSize()) << "sizeable";
    ASSERT_EQ(monitor->SpanChoice->count(), 3);
    EXPECT_EQ(monitor->SpanChoice->itemText(0), QStringLiteral("1 s"));
    EXPECT_EQ(monitor->SpanChoice->itemText(1), QStringLiteral("10 s"));
    EXPECT_EQ(monitor->SpanChoice->itemText(2), QStringLiteral("60 s"));
    EXPECT_EQ(monitor->Plot->SpanMilliseconds, 10000);
    // The window opens on the second entry, 10 s. In this order each step really changes the
    // selection; starting with 1 would change nothing and prove nothing.
    for (int i : {0, 2, 1}) {
        monitor->SpanChoice->setCurrentIndex(i);
        EXPECT_EQ(monitor->Plot->SpanMilliseconds, MonitorF::Spans[i]);
    }

    QWidget& loaded = LoadMonitorF();
    EXPECT_FALSE(loaded.isVisible());
    // A second load returns the same window instead of making another.
    EXPECT_EQ(&LoadMonitorF(), &loaded);
    // This window is separate from the fixture's monitor, which the unique_ptr owns, so it has to
    // be deleted here.
    delete &loaded;
}

TEST_F(MonitorWindow, ObservesTheWireOnlyWhileShown) {
    write(1.0);
    EXPECT_EQ(monitor->Model().Frames(), 0u);
    monitor->show();
    EXPECT_EQ(AttachedFrameObservers(), 1);
    write(1.0);
    write(-1.0);
    EXPECT_EQ(monitor->Model().Frames(), 2u);
    monitor->hide();
    EXPECT_EQ(AttachedFrameObservers(), 0);
    write(2.0);
    EXPECT_EQ(monitor->Model().Frames(), 2u);
    // Still the code of -1.0 V, 2048 - 400 = 1648. The 2.0 V frame written after hiding must not
    // have changed it.
    EXPECT_EQ(monitor->Model().Code(), 1648);
}

TEST_F(MonitorWindow, ReadOutsShowTheLastFrameAsTheBoxTookIt) {
    monitor->show();
    write(0.0);
    monitor->Refresh();
    // The pair 25 65 carries the top data bit high (0x20) and the eleven pairs 05 45 after it
    // carry zeros, so the word is binary 1000 0000 0000, or 2048, which is 0 V.
    EXPECT_EQ(monitor->FrameBytes->text(), QStringLiteral("15 35 25 65 05 45 05 45 05\n"
                                                          "45 05 45 05 45 05 45 05 45\n"
                                                          "05 45 05 45 05 45 05 45 55"));
    EXPECT_EQ(monitor->CodeText->text(), QStringLiteral("2048 (0x800)"));
    EXPECT_EQ(monitor->VoltsText->text(), QStringLiteral("0.0000 V"));
    EXPECT_EQ(monitor->IgText->text(), QString::fromUtf8("Ig 100 \xC2\xB5"
                                                         "A/V"));
    EXPECT_EQ(monitor->IdText->text(), QString::fromUtf8("Id 1000 \xC2\xB5"
                                                         "A/V"));
    EXPECT_EQ(monitor->StatusText->text(), QStringLiteral("0 (27 of 27 bytes)"));
    EXPECT_TRUE(monitor->AgeText->text().endsWith(QStringLiteral(" s ago")));
    EXPECT_TRUE(monitor->MismatchMark->isHidden());

    // -1.25 V is 2048 - 500 = 1548, a complete frame the box keeps when the next one is cut.
    write(-1.25, 0, 1);
    // Seven of the 27 bytes are lost, so 20 go out and the voltage word ends before its last bits.
    // The box stays at 1548 while 1.25 V, code 2548, was meant.
    fake.shortBy = 7;
    write(1.25, 0, 1);
    monitor->Refresh();
    EXPECT_EQ(monitor->CodeText->text(), QStringLiteral("1548 (0x60C)")) << "the cut word left the old code";
    EXPECT_EQ(monitor->VoltsText->text(), QStringLiteral("-1.2500 V"));
    EXPECT_EQ(monitor->IgText->text(), QString::fromUtf8("Ig 1 \xC2\xB5"
                                                         "A/V"));
    EXPECT_EQ(monitor->IdText->text(), QString::fromUtf8("Id 100 \xC2\xB5"
                                                         "A/V"));
    EXPECT_EQ(monitor->StatusText->text(), QStringLiteral("0 (20 of 27 bytes)"));
    EXPECT_FALSE(monitor->MismatchMark->isHidden());
    EXPECT_TRUE(monitor->MismatchMark->text().contains(QStringLiteral("box 1548, meant 2548")));

    // A bit flipped between the encoder and the wire is caught the same way.
    fake.shortBy = 0;
    gSettings.VdVolts = 0;
    EncodeControlFrame();
    // Changed after encoding, so the intended meaning is still 2048 while the bytes say 3072.
    gFrame.Buffer[5] |= 0x20;  // D10 high at its clock edge: 2048 + 1024
    WriteFrame(FrameOrigin::Pump, gFrame.Buffer.data(), 27, EncodedMeaning());
    monitor->Refresh();
    EXPECT_EQ(monitor->Model().Code(), 3072);
    // The shortened frame was the first mismatch, this one is the second.
    EXPECT_EQ(monitor->Model().Mismatches(), 2u);
    EXPECT_TRUE(monitor->MismatchMark->text().contains(QStringLiteral("box 3072, meant 2048")));

    const QImage shot = monitor->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

// A clock the test moves.
class ScriptedClock final : public platform::EventWaiter {
public:
    // Installs itself for as long as it lives and is removed by its destructor, so the real clock
    // is back even if an ASSERT leaves the test early.
    ScriptedClock() { platform::SetEventWaiter(this); }
    ~ScriptedClock() override { platform::SetEventWaiter(nullptr); }
    std::int64_t nowMilliseconds() override { return now; }
    // Moves the time on instead of sleeping, so long spans cost the test nothing.
    void wait(std::int64_t ms) override { now += ms; }
    std::int64_t now = 100000;
};

// Pixel columns of the plot that hold a stroke of the volts trace's colour.
std::vector<bool> TracedColumns(MonitorPlot& plot) {
    // Grabbing renders the plot, so this also brings its columns up to date with the last Refresh.
    const QImage shot = plot.grab().toImage();
    std::vector<bool> traced(static_cast<std::size_t>(shot.width()), false);
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height() && !traced[static_cast<std::size_t>(x)]; ++y)
            traced[static_cast<std::size_t>(x)] = shot.pixelColor(x, y) == QColor(20, 70, 170);
    return traced;
}

TEST_F(MonitorWindow, ThePlotHoldsTheLastValueLongAfterTheSpan) {
    ScriptedClock clock;
    monitor->resize(900, 400);
    monitor->show();
    write(2.5);
    for (const int span : {0, 1, 2}) {
        monitor->SpanChoice->setCurrentIndex(span);
        // The clock moves on by 3 s, 30 s and then 180 s, so the single 2.5 V frame lies well
        // outside the span shown.
        clock.now += MonitorF::Spans[span] * 3;  // no frame within three spans
        monitor->Refresh();
        const std::vector<bool> traced = TracedColumns(*monitor->Plot);
        SCOPED_TRACE(span);
        ASSERT_FALSE(monitor->Plot->ShownColumns().empty());
        for (const MonitorColumn& c : monitor->Plot->ShownColumns()) {
            // With no frame inside the span, the columns carry the earlier value on: 2048 + 2.5 *
            // 400 = 3048.
            EXPECT_TRUE(c.Held);
            EXPECT_EQ(c.LastCode, 3048);
        }
        // The trace runs from the left edge of the plot to "now": the last tenth is drawn.
        const auto first = std::find(traced.begin(), traced.end(), true);
        ASSERT_NE(first, traced.end()) << "the plot went blank";
        const auto firstX = first - traced.begin();
        // Searches from the right. The distance from the match to rend() is its index plus one,
        // hence the - 1.
        const auto lastX = traced.rend() - std::find(traced.rbegin(), traced.rend(), true) - 1;
        EXPECT_GT(lastX - firstX, static_cast<long>(monitor->Plot->ShownColumns().size()) * 9 / 10);
    }
}

TEST_F(MonitorWindow, AnExerciserRunPlaysIntoThePlot) {
    auto main = std::make_unique<QLXBoxF>();
    gWindows.Main = main.get();
    // The exerciser's run works through the main window and the pump, so both globals must point
    // to it before Start.
    gPump.PumpWindow = main.get();
    QLXTestF exerciser;
    exerciser.TstOpt[2]->click();  // Triangle: -4.98 up to +5.00 and down to -5.00
    monitor->SpanChoice->setCurrentIndex(0);
    monitor->show();

    int pumps = 0;
    QTimer stop;
    stop.setInterval(0);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        // A zero interval fires whenever the event loop turns, and the second firing presses Stop.
        // This works because the Start click below returns only after the run has ended.
        if (++pumps == 2) exerciser.StopBtn->click();
    });
    stop.start();
    exerciser.StartBtn->click();
    stop.stop();

    const MonitorModel& m = monitor->Model();
    // 2001 is two passes of 1000 frames plus the single frame that puts the old voltage back.
    EXPECT_EQ(m.Frames(), 2001u) << "two passes and the restore";
    EXPECT_EQ(m.Mismatches(), 0u);
    EXPECT_EQ(m.Code(), 2048) << "the restored 0.00 V";
    monitor->Refresh();
    // The picture itself is not used; the grab has the plot painted before its columns are read.
    monitor->grab();
    // Start values outside the 12-bit range 0 to 4095, so the first column with a code replaces
    // both.
    int low = 4096, high = -1;
    std::uint64_t frames = 0;
    for (const MonitorColumn& c : monitor->Plot->ShownColumns()) {
        // Added before the test for a code, so the total covers columns without one as well.
        frames += c.Frames;
        if (!c.HasCode) continue;
        low = std::min(low, c.MinCode);
        high = std::max(high, c.MaxCode);
    }
    EXPECT_EQ(frames, 2001u);
    // -5.00 V is 2048 - 2000 = 48 and +5.00 V is 2048 + 2000 = 4048. Both peaks must survive
    // although many frames share a column.
    EXPECT_EQ(low, 48);
    EXPECT_EQ(high, 4048);
}

}  // namespace
}  // namespace qlxbox::windows
