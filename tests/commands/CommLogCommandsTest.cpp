// What the command road tells the communication log: each command with its source and
// what became of it, the endpoint's client by its process id, and each dialog answer.
#include "tests/support/CommandRoad.h"

#include "platform/endpoint/EndpointPath.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/UserFolders.h"
#include "qlxbox/commands/DdeEndpoint.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FrameTapM.h"
#include "tests/support/CommLogFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using platform::MsgAnswer;
using testsupport::CommandRoad;

namespace {

class LoggedRoad : public CommandRoad {
protected:
    void SetUp() override {
        CommandRoad::SetUp();
        SetCommLog(true);
        ASSERT_TRUE(CommLogOn());
    }
    // The events after "log on"; with a kind, only those of that kind.
    QByteArrayList events(const char* kind = nullptr) const {
        QByteArrayList out;
        for (const QByteArray& e : log.events().mid(1))
            if (!kind || e.startsWith(QByteArray(kind) + ' ')) out.append(e);
        return out;
    }

    testsupport::CommLogFixture log;
};

TEST_F(LoggedRoad, EachCommandWithItsSourceAndWhatBecameOfIt) {
    struct Case {
        const char* text;
        CommandOrigin origin;
        bool tick;  // the pump applies what was taken before the next case
        const char* event;
    };
    const Case cases[] = {
        {"IgRange = 2", {CommandSource::Window, 0}, false, "command window \"IgRange = 2\" taken"},
        {"VdVolts = 1.25",
         {CommandSource::Endpoint, 4711},
         true,
         "command endpoint pid=4711 \"VdVolts = 1.25\" dropped busy"},
        {"  vdvolts=-1.5  ",
         {CommandSource::Endpoint, 4711},
         false,
         "command endpoint pid=4711 \"  vdvolts=-1.5  \" taken"},
        {"IgRange 2", {CommandSource::Window, 0}, false, "command window \"IgRange 2\" dropped malformed"},
        {"IgRange =  ",
         {CommandSource::Endpoint, 1},
         false,
         "command endpoint pid=1 \"IgRange =  \" dropped malformed"},
        {"Ig Range = 1", {CommandSource::Exerciser, 0}, false, "command exerciser \"Ig Range = 1\" dropped malformed"},
        // A query that reached the command road (not through the endpoint) is no command.
        {"Busy?", {CommandSource::Endpoint, 2}, false, "command endpoint pid=2 \"Busy?\" dropped malformed"},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SubmitParameterCommand(QString::fromLatin1(c.text), c.origin);
        const QByteArrayList now = events("command");
        ASSERT_EQ(static_cast<std::size_t>(now.size()), ++expected);
        EXPECT_EQ(now.last(), QByteArray(c.event));
        if (c.tick) CommandPumpTick();
    }
    EXPECT_EQ(gSettings.VdVolts, -1.5);  // the log changed nothing of what was applied
    EXPECT_EQ(gSettings.IgRange, 2);
}

TEST_F(LoggedRoad, TheWindowsControlsAreTheWindowsSource) {
    window->IdRange[1]->click();
    CommandPumpTick();
    window->IdRange[0]->click();
    EXPECT_EQ(events("command"),
              (QByteArrayList{"command window \"IdRange = 1\" taken", "command window \"IdRange = 0\" taken"}));
}

// The pump moves the window's controls to what it applies; each move reports itself as
// a change, which the busy gate drops. Those echoes are the program's, not the user's,
// and stay out of the log; a key pressed on the same control afterwards is the user's.
TEST_F(LoggedRoad, ThePumpsMovesOfTheControlsAreNoWindowCommands) {
    const CommandOrigin script{CommandSource::Endpoint, 7};
    SubmitParameterCommand(QStringLiteral("IgRange = 0"), script);
    CommandPumpTick();
    SubmitParameterCommand(QStringLiteral("VdVolts = -2.5"), script);
    CommandPumpTick();
    ASSERT_TRUE(window->IgRange[0]->isChecked());
    ASSERT_EQ(window->VdScroll->value(), -250);
    window->VdScroll->setFocus();
    QTest::keyClick(window->VdScroll, Qt::Key_Right);
    EXPECT_EQ(events("command"), (QByteArrayList{"command endpoint pid=7 \"IgRange = 0\" taken",
                                                 "command endpoint pid=7 \"VdVolts = -2.5\" taken",
                                                 "command window \"VdVolts = -2.49\" taken"}));
}

TEST_F(LoggedRoad, EachDialogAnswerWithTheDialogsTitleAndText) {
    gSettings.IgRange = 7;  // no option at that index: the window step fails
    boxes.answer(MsgAnswer::Retry);
    boxes.answer(MsgAnswer::Ignore);
    ApplyParameter(1);
    ASSERT_EQ(boxes.shown.size(), 2u);
    const QByteArray dialog =
        "dialog \"Vava-Zozidadad Advisor Error\" \"Run-Time Error 340\\x0A\\x0DControl array element '7' doesn't "
        "exist\"";
    EXPECT_EQ(events("dialog"), (QByteArrayList{dialog + " answer=Retry", dialog + " answer=Ignore"}));

    gSettings.IgRange = 9;
    boxes.answer(MsgAnswer::Abort);
    ApplyParameter(1);
    EXPECT_TRUE(events("dialog").last().endsWith("element '9' doesn't exist\" answer=Abort"))
        << events().last().toStdString();
}

// A client of the real endpoint in this process: its pid is ours. Queries are logged
// with the answer they got.
TEST_F(LoggedRoad, TheEndpointNamesItsClientsProcess) {
    QTemporaryDir runtime;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    StartDdeEndpoint(nullptr);

    QLocalSocket client;
    client.connectToServer(platform::EndpointPath(QStringLiteral("QLXBox"), QStringLiteral("QLXBoxF")));
    ASSERT_TRUE(client.waitForConnected(2000));
    client.write("IdRange = 2\nIdRange?\n Frobnicate ? \nIdRange = 1\n");
    QByteArray answers;
    QElapsedTimer waited;
    waited.start();
    while (answers.count('\n') < 4 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        answers += client.readAll();
    }
    // No frame has been written yet: the query answers the setting in force.
    EXPECT_EQ(answers, "OK\nIdRange = 2\nERR unknown query\nOK\n");
    client.abort();
    StopDdeEndpoint();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);

    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    EXPECT_EQ(events(),
              (QByteArrayList{"command endpoint pid=" + pid + " \"IdRange = 2\" taken",
                              "query endpoint pid=" + pid + " \"IdRange?\" answer=\"IdRange = 2\"",
                              "query endpoint pid=" + pid + " \" Frobnicate ? \" answer=\"ERR unknown query\"",
                              "command endpoint pid=" + pid + " \"IdRange = 1\" dropped busy"}));
}

// The box's frame for IgRange 1, IdRange 0 and 1.25 V, as the process test sees it on the
// virtual instrument, with the range lines of those settings.
const char kFrame125[] = "1E 3E 2E 6E 0E 4E 0E 4E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 0E 4E 2E 6E 0E 4E 0E 4E 5E";

TEST_F(LoggedRoad, EachFrameWrittenWithItsBytesCodeVoltsAndStatus) {
    SubmitParameterCommand(QStringLiteral("IgRange = 1"));
    CommandPumpTick();
    SubmitParameterCommand(QStringLiteral("VdVolts = 1.25"));
    CommandPumpTick();
    const QByteArrayList frames = events("frame");
    ASSERT_EQ(frames.size(), 2);
    const auto writes = fake.writes();
    ASSERT_EQ(writes.size(), 2u);
    // The bytes are those the library got.
    QByteArrayList hex;
    for (const std::uint8_t b : writes[1]) hex.append(QByteArray::number(b, 16).toUpper().rightJustified(2, '0'));
    EXPECT_EQ(hex.join(' '), QByteArray(kFrame125));
    EXPECT_EQ(frames[1], "frame " + QByteArray(kFrame125) + " code=2548 volts=1.250 status=0");
    EXPECT_TRUE(frames[0].endsWith(" code=2048 volts=0.000 status=0")) << frames[0].toStdString();
    // In its place, right after the command it applies: the window's echo of the applying,
    // which the busy gate dropped, is no event of the user's and is not logged.
    const QByteArrayList all = events();
    const qsizetype taken = all.indexOf("command window \"VdVolts = 1.25\" taken");
    ASSERT_GE(taken, 0);
    EXPECT_EQ(all.mid(taken + 1), (QByteArrayList{frames[1]}));
}

TEST_F(LoggedRoad, FailedAndShortWritesShowWhatTheLibrarySaid) {
    gSettings = {1, 0, 1.25, 0};
    fake.status["Write"] = d2xx::FT_IO_ERROR;
    ApplyParameter(3);
    fake.status["Write"] = 0;
    fake.shortBy = 7;
    ApplyParameter(3);
    const QByteArrayList frames = events("frame");
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0], "frame " + QByteArray(kFrame125) + " code=2548 volts=1.250 status=4 written=0");
    // The bytes and the word they carry, and how many of them the box got.
    EXPECT_EQ(frames[1], "frame " + QByteArray(kFrame125) + " code=2548 volts=1.250 status=0 written=20");
}

// Counts the frames it is offered, as the monitor would.
class CountingObserver final : public FrameObserver {
public:
    void FrameWritten(const TappedFrame&) noexcept override { ++frames; }
    int frames = 0;
};

TEST_F(LoggedRoad, TheLogSharesTheTapAndLeavesItWhenOff) {
    CountingObserver other;
    ASSERT_TRUE(AttachFrameObserver(other));
    EXPECT_EQ(AttachedFrameObservers(), 2);
    ApplyParameter(1);
    SetCommLog(false);
    EXPECT_EQ(AttachedFrameObservers(), 1);
    ApplyParameter(1);
    SetCommLog(true);
    EXPECT_EQ(AttachedFrameObservers(), 2);
    ApplyParameter(1);
    DetachFrameObserver(other);
    EXPECT_EQ(other.frames, 3);
    EXPECT_EQ(events("frame").size(), 2);
}

int NoRename(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

// A write that fails inside the tap's call (here the move to .1 that a frame's line
// needs): the log goes off, the other observer keeps every frame, and the log leaves the
// tap once the call is over.
TEST_F(CommandRoad, AWriteFailingInsideTheTapLeavesTheTapAfterwards) {
    testsupport::CommLogFixture log;
    ASSERT_EQ(platform::MakePrivateFolders(log.state.path() + QStringLiteral("/QLXBox")), 0);
    {
        QFile old(log.logPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_TRUE(old.resize(CommLogLimitBytes - 100));  // room for "log on", not for a frame
    }
    SetCommLog(true);
    SetCommLog(true);
    EXPECT_EQ(AttachedFrameObservers(), 1);  // attached once
    CountingObserver other;
    ASSERT_TRUE(AttachFrameObserver(other));
    platform::FileCalls calls = platform::RealFileCalls();
    calls.Rename = NoRename;
    platform::InstallFileCalls(&calls);
    ApplyParameter(1);
    platform::InstallFileCalls(nullptr);

    EXPECT_FALSE(CommLogOn());
    ASSERT_EQ(boxes.notified.size(), 1u);
    EXPECT_TRUE(boxes.notified[0].text.contains(QStringLiteral("Moving "))) << boxes.notified[0].text.toStdString();
    EXPECT_EQ(other.frames, 1);
    EXPECT_EQ(fake.writes().size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(AttachedFrameObservers(), 1);  // the other one alone
    ApplyParameter(1);
    EXPECT_EQ(other.frames, 2);
    DetachFrameObserver(other);
}

TEST_F(CommandRoad, WithTheLogOffNothingIsWritten) {
    testsupport::CommLogFixture log;
    SubmitParameterCommand(QStringLiteral("IgRange = 1"), {CommandSource::Endpoint, 3});
    gSettings.IgRange = 7;
    boxes.answer(MsgAnswer::Ignore);
    ApplyParameter(1);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(log.logPath()));
}

}  // namespace
