// What the endpoint tells a script about the box: Device? with the link, the last write
// and the pump, Wait-mode commands whose frame did not reach the box answered with the
// reason, every command after an Abort refused, and the read-out's mark through
// Initialize until a complete write.
#include "tests/support/CommandRoad.h"

#include "platform/endpoint/EndpointPath.h"
#include "qlxbox/commands/DdeEndpoint.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/link/FrameTapM.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QTemporaryDir>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;
using platform::MsgAnswer;
using testsupport::CommandRoad;

namespace {

// The real endpoint of this process, and one client of it.
class EndpointRoad : public CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        StartDdeEndpoint(nullptr);
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
        client_.connectToServer(platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")));
        ASSERT_TRUE(client_.waitForConnected(2000));
    }
    void TearDown() override {
        client_.abort();
        StopDdeEndpoint();
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        CommandRoad::TearDown();
    }

    // Sends one line and gives its answer without the LF; the event loop runs meanwhile,
    // so the pump ticks and the endpoint serves.
    QString Ask(const char* line) {
        client_.write(QByteArray(line) + '\n');
        QByteArray answer;
        QElapsedTimer waited;
        waited.start();
        while (!answer.endsWith('\n') && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answer += client_.readAll();
        }
        EXPECT_TRUE(answer.endsWith('\n')) << "no answer to " << line;
        answer.chop(1);
        return QString::fromUtf8(answer);
    }

private:
    QTemporaryDir runtime_;
    QByteArray savedRuntime_;
    QLocalSocket client_;
};

struct Road {
    const char* name;
    bool open;
    FT_DWORD shortBy;
    FT_STATUS status;
    const char* waitAnswer;
    const char* device;  // Device? afterwards
};

const Road Roads[] = {
    {"complete", true, 0, 0, "OK",
     "Device = 1; Driver = installed table; Serial = QLXBox Control; LastStatus = 0; LastWritten = 27 of 27; "
     "Pump = running"},
    {"no device", false, 0, 0, "ERR device: not open",
     "Device = 0; Driver = installed table; Serial = QLXBox Control; LastStatus = 0; LastWritten = none; "
     "Pump = running"},
    {"cable pulled", true, 0, d2xx::FT_IO_ERROR, "ERR device: I/O error",
     "Device = 1; Driver = installed table; Serial = QLXBox Control; LastStatus = 4; LastWritten = 0 of 27; "
     "Pump = running"},
    {"short write", true, 17, 0, "ERR device: wrote 10 of 27 bytes",
     "Device = 1; Driver = installed table; Serial = QLXBox Control; LastStatus = 0; LastWritten = 10 of 27; "
     "Pump = running"},
};

TEST_F(EndpointRoad, WaitModeAnswersWhyTheFrameDidNotReachTheBoxAndKeepsTheSetting) {
    WaitModeWithTimer();
    for (const Road& road : Roads) {
        SCOPED_TRACE(road.name);
        ClearSentRecord();
        gLink.Handle = road.open ? reinterpret_cast<FT_HANDLE>(fake.handle) : nullptr;
        fake.shortBy = road.shortBy;
        fake.status["Write"] = road.status;
        EXPECT_EQ(Ask("VdVolts = 1.1"), QString::fromLatin1(road.waitAnswer));
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, 1.1) << "the setting stays stored";
        EXPECT_EQ(Ask("Device?"), QString::fromLatin1(road.device));
        // A malformed or a query line is not a frame: its answer does not change.
        EXPECT_EQ(Ask("VdVolts ="), QStringLiteral("OK"));
        gSettings.VdVolts = 0;
    }
}

TEST_F(EndpointRoad, NoWaitAnswersBeforeTheSendAndDeviceTellsAfterwards) {
    gLink.Handle = nullptr;
    EXPECT_EQ(Ask("VdVolts = 1.1"), QStringLiteral("OK"));
    CommandPumpTick();
    // With no frame since the open, the queries answer the settings held.
    EXPECT_EQ(Ask("State?"), QStringLiteral("IgRange = 0; IdRange = 0; VdVolts = 1.100; Busy = 0"));
    EXPECT_TRUE(Ask("Device?").startsWith(QStringLiteral("Device = 0; ")));
}

TEST_F(EndpointRoad, AfterAbortEveryCommandIsRefusedInBothModes) {
    EXPECT_EQ(Ask("IgRange = 1"), QStringLiteral("OK"));
    gSettings.DacZero = 1e10;  // the encoder overflows: the Advisor dialog comes
    boxes.answer(MsgAnswer::Abort);
    CommandPumpTick();
    ASSERT_EQ(boxes.shown.size(), 1u);
    gSettings.DacZero = 0;

    const char* commands[] = {"VdVolts = 1", "IdRange = 1", "not a command"};
    for (std::int32_t mode : {DdeNoWait, DdeWait}) {
        gGate.DdeMode = mode;
        for (const char* command : commands)
            EXPECT_EQ(Ask(command), QStringLiteral("ERR stopped: command pump aborted")) << command << " mode " << mode;
    }
    EXPECT_TRUE(Ask("Device?").endsWith(QStringLiteral("; Pump = aborted")));
    // A refused command is not stored either, so the saved file never holds it.
    EXPECT_EQ(gSettings.VdVolts, 0.0);
    EXPECT_EQ(gSettings.IdRange, 0);
    EXPECT_EQ(Ask("VdVolts?"), QStringLiteral("VdVolts = 0.000")) << "queries still answer";
}

TEST_F(EndpointRoad, AWaitingCommandWhoseTickIsAbortedIsRefused) {
    WaitModeWithTimer();
    gSettings.DacZero = 1e10;
    boxes.answer(MsgAnswer::Abort);
    EXPECT_EQ(Ask("VdVolts = 2"), QStringLiteral("ERR stopped: command pump aborted"));
}

// The read-out's mark: set by a frame the box did not take, kept through Initialize
// (which forgets what the box was sent), taken away by the next complete write.
TEST_F(CommandRoad, TheReadOutIsMarkedUntilTheBoxTakesAFrameInFull) {
    gLink.SerialNumber = QStringLiteral("QLXBox Control");
    SubmitParameterCommand(QStringLiteral("VdVolts = 0.05"));
    CommandPumpTick();
    EXPECT_TRUE(window->VdVolts->toolTip().isEmpty());
    const QImage clean = window->VdVolts->grab().toImage();

    fake.status["Write"] = d2xx::FT_IO_ERROR;
    SubmitParameterCommand(QStringLiteral("VdVolts = 1.5"));
    CommandPumpTick();
    EXPECT_EQ(window->VdVolts->text(), QStringLiteral("1.50"));
    EXPECT_EQ(window->VdVolts->toolTip(),
              QStringLiteral("The box did not take the last change: I/O error. It holds 0.050 V."));
    const QImage marked = window->VdVolts->grab().toImage();
    EXPECT_EQ(marked.pixelColor(0, marked.height() / 2), ReadoutMarkColour);
    EXPECT_EQ(marked.pixelColor(marked.width() / 2, ReadoutMarkWidth - 1), ReadoutMarkColour);
    EXPECT_EQ(marked.size(), clean.size()) << "the read-out keeps its place and size";
    EXPECT_EQ(window->windowTitle(), MainWindowTitle);

    fake.status.clear();
    window->Menu_Initialize_USB_Devices->trigger();
    EXPECT_EQ(AnswerQuery(QStringLiteral("Device?")).value(),
              QStringLiteral("Device = 1; Driver = installed table; Serial = QLXBox Control; LastStatus = 0; "
                             "LastWritten = none; Pump = running"));
    EXPECT_FALSE(window->VdVolts->toolTip().isEmpty()) << "Initialize does not clear the mark";
    EXPECT_EQ(AnswerQuery(QStringLiteral("VdVolts?")).value(), QStringLiteral("VdVolts = 1.500"))
        << "no frame since the open: the setting held";

    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    CommandPumpTick();
    EXPECT_TRUE(window->VdVolts->toolTip().isEmpty());
    const QImage cleared = window->VdVolts->grab().toImage();
    EXPECT_EQ(cleared.pixelColor(0, cleared.height() / 2), clean.pixelColor(0, clean.height() / 2))
        << "the next complete write takes the mark away";
}

// The serial is the user's text: beyond ASCII it comes back as it is, and one longer than
// a line is cut where the wire cuts it, so the query's text is the line the client gets.
TEST_F(CommandRoad, DeviceAnswerGivesTheSerialAsConfiguredCutToOneLine) {
    const QString saved = gLink.SerialNumber;
    gLink.SerialNumber = QString::fromUtf8(
        "B\xC3\xA4nk \xE2\x82\xAC"
        "1");
    EXPECT_TRUE(AnswerQuery(QStringLiteral("Device?"))
                    .value()
                    .contains(QString::fromUtf8("; Serial = B\xC3\xA4nk \xE2\x82\xAC"
                                                "1; ")));
    gLink.SerialNumber = QString(5000, QLatin1Char('s'));
    const QString cut = AnswerQuery(QStringLiteral("Device?")).value();
    EXPECT_EQ(cut.size(), 4096);
    EXPECT_TRUE(cut.endsWith(QLatin1Char('s')));
    gLink.SerialNumber = saved;
}

TEST(CommandAnswers, EachSubmissionItsLine) {
    EXPECT_EQ(CommandAnswer({}), QStringLiteral("OK"));
    EXPECT_EQ(CommandAnswer({{}, QStringLiteral("not open"), {}}), QStringLiteral("ERR device: not open"));
    EXPECT_EQ(CommandAnswer({QStringLiteral("command pump aborted"), QStringLiteral("I/O error"), {}}),
              QStringLiteral("ERR stopped: command pump aborted"));
    EXPECT_EQ(CommandAnswer({QStringLiteral("QLXBox is shutting down"), {}, {}}),
              QStringLiteral("ERR stopped: QLXBox is shutting down"));
    EXPECT_EQ(CommandAnswer({{}, {}, QStringLiteral("not by command")}), QStringLiteral("ERR refused: not by command"));
}

}  // namespace
