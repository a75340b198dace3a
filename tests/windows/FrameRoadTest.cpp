// Every frame that reaches the box carries its meaning to the observers, whichever road it
// took: a pump command or an exerciser pass whose write the library cut short or refused
// gives the monitor's red mark and note and the log's status, and marks the read-out.
#include "tests/support/CommandRoad.h"

#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/QLXTestF.h"
#include "tests/support/CommLogFixture.h"

#include <QLabel>
#include <QTimer>
#include <memory>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using testsupport::CommandRoad;

namespace {

struct WriteFault {
    const char* name;
    FT_DWORD shortBy;
    FT_STATUS status;
    const char* logStatus;  // the end of the log's frame line
    const char* failure;    // as the read-out's note names it
};

const WriteFault Faults[] = {
    {"shortwrite", 17, 0, "status=0 written=10", "wrote 10 of 27 bytes"},
    {"writefail", 0, d2xx::FT_IO_ERROR, "status=4 written=0", "I/O error"},
};

class FrameRoad : public CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        monitor = std::make_unique<MonitorF>();
        monitor->show();
        SetCommLog(true);
        ASSERT_TRUE(CommLogOn());
    }
    void TearDown() override {
        SetCommLog(false);
        monitor.reset();
        CommandRoad::TearDown();
    }

    void Command(const char* text) {
        SubmitParameterCommand(QString::fromLatin1(text));
        CommandPumpTick();
    }
    void Fail(const WriteFault& fault) {
        fake.shortBy = fault.shortBy;
        fake.status["Write"] = fault.status;
    }
    QByteArray LastFrameEvent() const {
        QByteArray last;
        for (const QByteArray& e : log.events())
            if (e.startsWith("frame ")) last = e;
        return last;
    }
    QString MonitorNote() {
        monitor->Refresh();
        return monitor->MismatchMark->isHidden() ? QString() : monitor->MismatchMark->text();
    }

    testsupport::CommLogFixture log;
    std::unique_ptr<MonitorF> monitor;
};

TEST_F(FrameRoad, APumpCommandThatDidNotReachTheBoxIsMarkedEverywhere) {
    for (const WriteFault& fault : Faults) {
        SCOPED_TRACE(fault.name);
        fake.shortBy = 0;
        fake.status.clear();
        Command("VdVolts = 0");
        ASSERT_TRUE(MonitorNote().isEmpty() || !monitor->Model().LastMismatch());
        EXPECT_TRUE(window->VdVolts->toolTip().isEmpty()) << "a complete write leaves no mark";

        Fail(fault);
        Command("VdVolts = 1.25");
        EXPECT_TRUE(monitor->Model().LastMismatch());
        EXPECT_TRUE(MonitorNote().endsWith(QStringLiteral("box 2048, meant 2548"))) << MonitorNote().toStdString();
        const QByteArray frame = LastFrameEvent();
        EXPECT_TRUE(frame.endsWith(QByteArray(" volts=1.250 ") + fault.logStatus)) << frame.toStdString();
        EXPECT_EQ(window->VdVolts->toolTip(), QStringLiteral("The box did not take the last change: ") +
                                                  QString::fromLatin1(fault.failure) +
                                                  QStringLiteral(". It holds 0.000 V."));
        EXPECT_EQ(window->VdVolts->text(), QStringLiteral("1.25")) << "the read-out still shows the setting";
    }
}

TEST_F(FrameRoad, AnExerciserPassThatDidNotReachTheBoxIsMarkedToo) {
    for (const WriteFault& fault : Faults) {
        SCOPED_TRACE(fault.name);
        fake.shortBy = 0;
        fake.status.clear();
        Command("VdVolts = 0");
        const std::uint64_t before = monitor->Model().Mismatches();

        Fail(fault);
        auto& exerciser = static_cast<QLXTestF&>(LoadQLXTestF());
        exerciser.TstOpt[0]->click();  // Square: -5 V, then +5 V
        QTimer::singleShot(0, &exerciser, [&exerciser] { exerciser.StopBtn_Click(); });
        exerciser.StartBtn_Click();

        // Every frame of the pass left the box on another code than the one it meant
        // (a cut frame's word may even latch at the next frame's first byte).
        EXPECT_GE(monitor->Model().Mismatches() - before, 1000u);
        EXPECT_FALSE(MonitorNote().isEmpty());
        QByteArray pass;
        for (const QByteArray& e : log.events())
            if (e.startsWith("exerciser pass=")) pass = e;
        EXPECT_TRUE(pass.endsWith(fault.shortBy ? QByteArray("written=10000 short=1000")
                                                : QByteArray("written=0 failed=1000 status=4")))
            << pass.toStdString();
        EXPECT_FALSE(window->VdVolts->toolTip().isEmpty()) << "the restore did not reach the box either";
        delete &exerciser;
    }
}

}  // namespace
