// The real QLXBox binary on the virtual instrument: commands through the automation
// endpoint reach the converter, and a stop signal saves the configuration.
#include "tests/process/QLXBoxProcess.h"

#include "platform/endpoint/EndpointServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstring>
#include <vector>

namespace {

using processtest::QLXBoxProcess;

TEST_F(QLXBoxProcess, CommandsReachTheConverterAndStopSavesThem) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    // The endpoint serves during start-up, when a command can meet a busy gate and be
    // dropped; start-up is over once its five frames (defaults, Wait mode) are out.
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    // Wait mode: each OK comes after the pump has sent the frame.
    EXPECT_EQ(request("VdVolts = 1.25"), "OK\n");
    auto words = dacWords();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().value("code").toInt(), 2548);
    EXPECT_DOUBLE_EQ(words.back().value("volts").toDouble(), 1.25);
    // Both ranges at their lowest (the defaults) and 1.25 V: the exact frame on the wire.
    EXPECT_EQ(lastWrittenBytes(), "1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F");

    EXPECT_EQ(request("IgRange = 0"), "OK\n");
    EXPECT_EQ(request("idrange=1"), "OK\n");
    EXPECT_EQ(request("Ig Range = 2"), "OK\n");  // not a command: acknowledged, dropped
    words = dacWords();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().value("ig").toInt(), 0);
    EXPECT_EQ(words.back().value("id").toInt(), 1);
    EXPECT_EQ(words.back().value("code").toInt(), 2548);

    EXPECT_EQ(stop(), 0);
    QFile cfg(configPath());
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    const QByteArray text = cfg.readAll();
    EXPECT_TRUE(text.contains("[QLXBOX]\r\nIgRange = 0\r\nIdRange = 1\r\nVdVolts = 1.250\r\nDacZero = 0\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("USB_SERIAL_NUMBER = QLXBox Control\r\n"));
    EXPECT_FALSE(QFile::exists(socketPath_)) << "a clean stop leaves no socket behind";
}

// libftdi1 instead of the vendor library: chosen by the file, or taken by Auto where the
// vendor library is missing. Its face of the instrument is known by the bit-mode call.
TEST_F(QLXBoxProcess, TheLibftdiFaceDrivesTheBoxChosenOrByDefault) {
    struct Case {
        const char* name;
        QByteArray config;
        QString searchPath;
        QByteArray saved;
    };
    const Case cases[] = {
        {"chosen", "[USB]\r\nUSB_DRIVER = libftdi\r\n", QStringLiteral(QLX_SIM_DIR), "USB_DRIVER        = libftdi\r\n"},
        {"no vendor library", {}, QStringLiteral(QLX_SIM_DIR "/libftdi-only"), "USB_DRIVER        = auto\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(logPath_);
        QFile cfg(configPath());
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cfg.write(c.config);
        cfg.close();
        extraEnv_.insert("LD_LIBRARY_PATH", c.searchPath);
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(waitForDacWords(5).size(), 5u);
        EXPECT_EQ(request("VdVolts = 1.25"), "OK\n");
        EXPECT_EQ(lastWrittenBytes(),
                  "1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F");
        EXPECT_TRUE(waitForLogLine([](const QJsonObject& o) { return o.value("op").toString() == "bitmode"; }));
        EXPECT_EQ(stop(), 0);
        socket_.abort();
        ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
        EXPECT_TRUE(cfg.readAll().contains(c.saved));
        cfg.close();
    }
}

TEST_F(QLXBoxProcess, StartUpSendsTheStoredSettings) {
    QFile cfg(configPath());
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("[QLXBOX]\r\nIgRange = 1\r\nIdRange = 0\r\nVdVolts = -1.25\r\n[ADVISOR]\r\nDDE_Mode = 1\r\n");
    cfg.close();
    start();
    ASSERT_FALSE(HasFatalFailure());
    // NoWait: the answer comes at once, so poll the log for the start-up frames.
    const std::vector<QJsonObject> words = waitForDacWords(1);
    ASSERT_FALSE(words.empty());
    for (const QJsonObject& w : words) {
        EXPECT_EQ(w.value("ig").toInt(), 1);
        EXPECT_EQ(w.value("id").toInt(), 0);
        EXPECT_EQ(w.value("code").toInt(), 1548);
    }
    EXPECT_EQ(stop(), 0);
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cfg.readAll().contains("DDE_Mode = 1\r\n"));
}

// Stopping from inside a nested wait must still save and end cleanly.
TEST_F(QLXBoxProcess, StopDuringTheStartUpMessageSavesAndEnds) {
    extraEnv_.insert("QLXSIM_DEVICES", "none");
    start();
    ASSERT_FALSE(HasFatalFailure());
    // The failed open comes right before "QLXBox Interface Not Found", which nobody answers.
    ASSERT_TRUE(waitForLogLine(
        [](const QJsonObject& o) { return o.value("op").toString() == "openex" && o.value("status").toInt() != 0; }));
    QThread::msleep(100);
    EXPECT_EQ(stop(), 0);
    EXPECT_TRUE(QFile::exists(configPath()));
}

TEST_F(QLXBoxProcess, StopDuringAWaitingCommandSavesItsValue) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    // A queue that never empties holds the send (and so the Wait-mode command) for seconds.
    setFaults("txstuck");
    socket_.write("VdVolts = -2.5\n");
    socket_.flush();
    // The pump's send is held in its drain once a poll finds the queue still full.
    ASSERT_TRUE(waitForLogLine(
        [](const QJsonObject& o) { return o.value("op").toString() == "getstatus" && o.value("tx").toInt() > 0; }));
    EXPECT_EQ(stop(), 0);
    QFile cfg(configPath());
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cfg.readAll().contains("VdVolts = -2.500\r\n"));
}

// Queries are answered at once from the last frame written, also while another
// connection's Wait-mode command is held in the pump's send.
TEST_F(QLXBoxProcess, QueriesAnswerAtOnceWhileAWaitModeCommandWaits) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    EXPECT_EQ(request("State?"), "IgRange = 0; IdRange = 0; VdVolts = 0.000; Busy = 0\n");

    setFaults("txstuck");
    QLocalSocket waiting;
    waiting.connectToServer(socketPath_);
    ASSERT_TRUE(waiting.waitForConnected(5000));
    waiting.write("VdVolts = -2.5\n");
    waiting.flush();
    ASSERT_TRUE(waitForLogLine(
        [](const QJsonObject& o) { return o.value("op").toString() == "getstatus" && o.value("tx").toInt() > 0; }));
    // The frame is written and its send still drains: the box holds it, the gate is busy.
    EXPECT_EQ(request("busy?"), "Busy = 1\n");
    EXPECT_EQ(request("  VdVolts ?"), "VdVolts = -2.500\n");
    EXPECT_EQ(request("Bogus?"), "ERR unknown query\n");
    EXPECT_EQ(request("IgRange?"), "IgRange = 0\n") << "the connection stays open after an unknown query";
    EXPECT_TRUE(waiting.bytesAvailable() == 0 && !waiting.waitForReadyRead(0));

    setFaults("");
    QByteArray answer;
    while (!answer.endsWith('\n') && waiting.waitForReadyRead(10000)) answer += waiting.readAll();
    EXPECT_EQ(answer, "OK\n");
    EXPECT_EQ(request("State?"), "IgRange = 0; IdRange = 0; VdVolts = -2.500; Busy = 0\n");
    EXPECT_EQ(stop(), 0);
}

TEST_F(QLXBoxProcess, NoWaitCommandShowsInQueriesOnceThePumpSentIt) {
    QFile cfg(configPath());
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("[QLXBOX]\r\nIgRange = 2\r\nIdRange = 1\r\nVdVolts = 0.5\r\n[ADVISOR]\r\nDDE_Mode = 1\r\n");
    cfg.close();
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(waitForDacWords(3).empty());
    QByteArray state;
    for (int i = 0; i < 100 && (state = request("State?")) != "IgRange = 2; IdRange = 1; VdVolts = 0.500; Busy = 0\n";
         ++i)
        QThread::msleep(20);
    ASSERT_EQ(state, "IgRange = 2; IdRange = 1; VdVolts = 0.500; Busy = 0\n");

    EXPECT_EQ(request("VdVolts = 1.5"), "OK\n");
    QByteArray volts = request("VdVolts?");
    EXPECT_TRUE(volts == "VdVolts = 0.500\n" || volts == "VdVolts = 1.500\n") << volts.toStdString();
    for (int i = 0; i < 100 && volts != "VdVolts = 1.500\n"; ++i) {
        QThread::msleep(10);
        volts = request("VdVolts?");
    }
    EXPECT_EQ(volts, "VdVolts = 1.500\n");
    EXPECT_EQ(stop(), 0);
}

// Connections held open and silent (or holding half a line) up to the cap and beyond:
// a normal client is still answered, and a second start still finds the running one and
// ends without touching the instrument.
TEST_F(QLXBoxProcess, IdleConnectionsAtTheCapShutNobodyOut) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    std::vector<int> holders;
    const QByteArray path = QFile::encodeName(socketPath_);
    for (int i = 0; i < platform::EndpointServer::MaxConnections + 8; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (i % 2) {
            ASSERT_EQ(::send(fd, "VdVolts = ", 10, MSG_NOSIGNAL), 10);
        }
        holders.push_back(fd);
    }
    QThread::msleep(platform::EndpointServer::MinIdleToEvictMs + 300);

    QLocalSocket normal;
    normal.connectToServer(socketPath_);
    ASSERT_TRUE(normal.waitForConnected(5000));
    normal.write("VdVolts = 1.25\n");
    normal.flush();
    QByteArray answer;
    while (!answer.endsWith('\n') && normal.waitForReadyRead(10000)) answer += normal.readAll();
    EXPECT_EQ(answer, "OK\n") << "a normal client got no answer";

    QProcess second;
    second.setProcessEnvironment(process_.processEnvironment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(programDir_ + "/QLXBox", {});
    ASSERT_TRUE(second.waitForStarted(10000));
    const bool ended = second.waitForFinished(15000);
    if (!ended) second.kill();
    EXPECT_TRUE(ended) << "a second instance started";
    EXPECT_EQ(second.exitCode(), 0);
    int opens = 0;
    for (const QJsonObject& o : logLines()) opens += o.value("op").toString() == "openex";
    EXPECT_EQ(opens, 1) << "the second start opened the instrument";
    for (const int fd : holders) ::close(fd);
    EXPECT_EQ(stop(), 0);
}

// The communication log of a real run, from the configuration's key to the last line.
TEST_F(QLXBoxProcess, CommunicationLogOfARun) {
    QFile cfg(configPath());
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("[ADVISOR]\r\nDDE_Mode = 0\r\nCommunication_Log = 1\r\n");
    cfg.close();
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(waitForDacWords(5).size(), 5u);
    EXPECT_EQ(request("VdVolts = 1.25"), "OK\n");
    EXPECT_EQ(request("Ig Range = 2"), "OK\n");
    const qint64 qlxboxPid = process_.processId();
    EXPECT_EQ(stop(), 0);

    const QString folder = dir_.filePath("state/QLXBox");
    EXPECT_EQ(QFile::permissions(dir_.filePath("state")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QFile::permissions(folder), QFile::permissions(dir_.filePath("state")));
    QFile log(folder + "/communication.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d "));
    QByteArrayList events;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_TRUE(stamp.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
        events.append(line.mid(30));
    }
    ASSERT_GE(events.size(), 5);
    EXPECT_EQ(events.first(), "log on pid=" + QByteArray::number(qlxboxPid));
    EXPECT_EQ(events[1], "device open serial=\"QLXBox Control\" status=0");
    EXPECT_TRUE(events.contains("command endpoint pid=" + pid + " \"VdVolts = 1.25\" taken"));
    EXPECT_TRUE(events.contains("command endpoint pid=" + pid + " \"Ig Range = 2\" dropped malformed"));
    EXPECT_EQ(events[events.size() - 2], "device close status=0");
    EXPECT_EQ(events.last(), "log closed");

    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(cfg.readAll().contains("[ADVISOR]\r\nDDE_Mode = 0\r\nCommunication_Log = 1\r\n"));
}

}  // namespace
