// What the command road tells the communication log: each command with its source and
// what became of it, the endpoint's client by its process id, and each dialog answer.
#include "tests/support/CommandRoad.h"

#include "platform/endpoint/EndpointPath.h"
#include "qlxbox/commands/DdeEndpoint.h"
#include "qlxbox/link/CommLogM.h"
#include "tests/support/CommLogFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRadioButton>
#include <QTemporaryDir>

using namespace qlxbox;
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
    // The events after "log on".
    QByteArrayList events() const { return log.events().mid(1); }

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
        const QByteArrayList now = events();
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
    EXPECT_EQ(events(),
              (QByteArrayList{"command window \"IdRange = 1\" taken", "command window \"IdRange = 0\" taken"}));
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
    EXPECT_EQ(events(), (QByteArrayList{dialog + " answer=Retry", dialog + " answer=Ignore"}));

    gSettings.IgRange = 9;
    boxes.answer(MsgAnswer::Abort);
    ApplyParameter(1);
    EXPECT_TRUE(events().last().endsWith("element '9' doesn't exist\" answer=Abort")) << events().last().toStdString();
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
