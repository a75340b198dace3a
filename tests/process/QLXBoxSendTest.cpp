// build/bin/qlxbox-send against the real QLXBox on the virtual instrument: answers in
// order, the state, standard input, a socket path, each exit status, and --confirm.
#include "tests/process/QLXBoxProcess.h"

namespace {

// Runs the command-line sender as a separate process against the box the fixture started, and
// judges it by exit status, standard output and standard error. Each send() call is one complete
// run of the sender whose three results come back in this struct, while the fixture's own socket
// and the instrument log check independently what the box did. Tests that need a settled box call
// startAndSettle() first; the fault file and extraEnv_ set up the busy and missing-device cases.
// The exit code stays at -1 unless the sender ended normally, so a failed start, a timeout or a
// crash cannot pass for a real status.
struct SendRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class QLXBoxSend : public processtest::QLXBoxProcess {
protected:
    SendRun send(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess sender;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the sender's default socket path into the private run folder, where the fixture's
        // QLXBox has its endpoint. Without it a run lacking --socket would look in the user's real
        // runtime folder.
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        sender.setProcessEnvironment(env);
        sender.start(QStringLiteral(QLX_BIN_DIR "/qlxbox-send"), arguments);
        SendRun run;
        if (!sender.waitForStarted(10000)) return run;
        sender.write(input);
        // Closing the channel gives the sender end-of-file, so a "-" argument stops reading; left
        // open, such a run would wait until the timeout below.
        sender.closeWriteChannel();
        if (!sender.waitForFinished(20000)) {
            sender.kill();
            sender.waitForFinished(5000);
            return run;
        }
        run.exitCode = sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
        run.out = sender.readAllStandardOutput();
        run.err = sender.readAllStandardError();
        return run;
    }

    // A fatal assertion returns only from this helper, not from the test that called it, so
    // callers check HasFatalFailure() again right afterwards.
    void startAndSettle() {
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(waitForDacWords(5).size(), 5u);
    }
};

TEST_F(QLXBoxSend, SendsEachArgumentAndPrintsTheAnswersInOrder) {
    startAndSettle();
    ASSERT_FALSE(HasFatalFailure());

    SendRun run = send({"VdVolts = 1.25", "IgRange = 2"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "OK\nOK\n");
    // Wait mode: each OK came after its frame, so the state holds both at once.
    run = send({"-q"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "IgRange = 2; IdRange = 0; VdVolts = 1.250; Busy = 0\n");
    const std::vector<QJsonObject> words = dacWords();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().value("ig").toInt(), 2);
    // 1.25 V at 2.5 mV a step is 500 steps above the midpoint 2048, hence 2548.
    EXPECT_EQ(words.back().value("code").toInt(), 2548);

    // Standard input, CR LF lines, between arguments; every line goes out in order.
    run = send({"IdRange?", "-", "VdVolts?"}, "IdRange = 1\r\nState?\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "IdRange = 0\nOK\nIgRange = 2; IdRange = 1; VdVolts = 1.250; Busy = 0\nVdVolts = 1.250\n");

    // The socket named on the command line, here the one QLXBox serves.
    run = send({"--socket", socketPath_, "IdRange?"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "IdRange = 1\n");
    EXPECT_EQ(stop(), 0);
}

struct ErrorCase {
    const char* name;
    QStringList arguments;
    QByteArray input;
    QByteArray out;
};

TEST_F(QLXBoxSend, ErrAnswersAndUnsendableLinesExitWithOneAndTheRestIsStillSent) {
    startAndSettle();
    ASSERT_FALSE(HasFatalFailure());
    // All cases share one running box, so none may change its state: the last one expects both
    // ranges and the voltage still at zero. The argument with a line break yields no answer line,
    // and IgRange = 0 after it proves that its first half was not applied either.
    const QList<ErrorCase> cases = {
        {"unknown query", {"Bogus?", "IdRange?"}, {}, "ERR unknown query\nIdRange = 0\n"},
        {"line too long", {QString(5000, QLatin1Char('x')), "IgRange?"}, {}, "ERR line too long\nIgRange = 0\n"},
        {"line break in an argument", {"IgRange = 1\nIdRange = 1", "IgRange?"}, {}, "IgRange = 0\n"},
        {"unknown query from standard input",
         {"-"},
         "State?\nNope?\n",
         "IgRange = 0; IdRange = 0; VdVolts = 0.000; Busy = 0\nERR unknown query\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SendRun run = send(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(stop(), 0);
}

TEST_F(QLXBoxSend, QLXBoxNotRunningExitsWithTwoNamingThePath) {
    // Nothing is started here; SetUp only computes socketPath_, which must equal the path the
    // sender derives from its environment.
    SendRun run = send({"-q"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("QLXBox is not running")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(socketPath_.toUtf8())) << run.err.toStdString();

    const QString elsewhere = dir_.filePath("bench1.sock");
    // Two commands are given so that the count below can tell one failed attempt from one message
    // per line.
    run = send({"--socket", elsewhere, "VdVolts = 1", "VdVolts = 2"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains(elsewhere.toUtf8())) << run.err.toStdString();
    EXPECT_EQ(run.err.count("qlxbox-send:"), 1) << "gives up after the first unreachable line";
}

TEST_F(QLXBoxSend, HelpAndWrongArguments) {
    SendRun run = send({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* needle :
         {"--socket PATH", "-q", "standard input", "0  every line", "1  a line", "2  QLXBox cannot be reached"})
        EXPECT_TRUE(run.out.contains(needle)) << needle;

    // In turn: no arguments, an option without its value, and an unknown option followed by a
    // valid query, which must not be sent. Usage errors share status 1 with failed lines; 2 is
    // kept for an unreachable box.
    const QList<QStringList> wrong = {{}, {"--socket"}, {"-x", "State?"}};
    for (const QStringList& arguments : wrong) {
        run = send(arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.startsWith("qlxbox-send: "));
    }
}

// Another client's Wait-mode command that keeps the pump in its send: the queue never drains.
class BusyHolder {
public:
    // Sends without reading the answer, and the member socket keeps the connection open for the
    // object's lifetime. A failed connect is not reported here; the caller's wait for a filled
    // queue is what would notice it.
    explicit BusyHolder(const QString& path) {
        socket_.connectToServer(path);
        if (socket_.waitForConnected(5000)) {
            socket_.write("IgRange = 1\n");
            socket_.flush();
        }
    }

private:
    QLocalSocket socket_;
};

TEST_F(QLXBoxSend, ConfirmExitsZeroOnAnAppliedCommandAndOneOnOneThatIsAlwaysDropped) {
    startAndSettle();
    ASSERT_FALSE(HasFatalFailure());
    SendRun run = send({"--confirm", "VdVolts = 1.25", "-q"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "OK\nIgRange = 0; IdRange = 0; VdVolts = 1.250; Busy = 0\n");
    EXPECT_EQ(dacWords().back().value("code").toInt(), 2548);

    // Must be set before the holder's command goes out, or its frame would drain at once and leave
    // the gate free.
    setFaults("txstuck");
    {
        BusyHolder other(socketPath_);
        ASSERT_TRUE(waitForLogLine(
            [](const QJsonObject& o) { return o.value("op").toString() == "getstatus" && o.value("tx").toInt() > 0; }));
        ASSERT_EQ(request("Busy?"), "Busy = 1\n");
        // Without --confirm the dropped command is OK and exit 0, as ever.
        run = send({"VdVolts = -1"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "OK\n");
        // The short timeout suffices because the fault stays on for the whole run, so the command
        // cannot get through on a later try.
        run = send({"--confirm", "--confirm-timeout", "0.5", "VdVolts = -1"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "OK\n");
        EXPECT_TRUE(
            run.err.contains("not confirmed within 0.5 s: asked for 'VdVolts = -1', the box holds "
                             "VdVolts = 1.250"))
            << run.err.toStdString();
        setFaults("");
        // Waits inside the block, while the holder's connection is still open, until its command
        // has finished; the checks below then read a settled box.
        for (int i = 0; i < 200 && request("Busy?") != "Busy = 0\n"; ++i) QThread::msleep(25);
    }
    // Neither try ever reached the box.
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 1.250\n");
    // The holder's own frame changes only the range and carries the same 1.25 V, so the code stays
    // 2548; a command of -1 V would have latched 2048 - 400 = 1648.
    EXPECT_EQ(dacWords().back().value("code").toInt(), 2548);
    EXPECT_EQ(stop(), 0);
}

TEST_F(QLXBoxSend, ConfirmExitsOneWithNoDeviceOpen) {
    // Has to precede start(), which builds the child's environment. Plain start() is used since
    // startAndSettle() would wait for converter words that need an open device.
    extraEnv_.insert("QLXSIM_DEVICES", "none");
    start();
    ASSERT_FALSE(HasFatalFailure());
    // Wait mode: the command's answer says so.
    SendRun run = send({"--confirm", "IdRange = 2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "ERR device: not open\n");
    // NoWait: OK at once, and Device? then tells.
    ASSERT_EQ(request("IdRange?"), "IdRange = 2\n");
    QFile config(configPath());
    // The stop comes before the append because QLXBox saves its configuration on stopping, which
    // could overwrite an earlier edit.
    ASSERT_EQ(stop(), 0);
    ASSERT_TRUE(config.open(QIODevice::Append));
    config.write("[ADVISOR]\r\nDDE_Mode = 1\r\n");
    config.close();
    // connect() skips its loop while the socket is open, so the old connection is dropped to make
    // the second start() connect anew.
    socket_.abort();
    start();
    ASSERT_FALSE(HasFatalFailure());
    run = send({"--confirm", "VdVolts = 2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "OK\n");
    EXPECT_TRUE(run.err.contains("'VdVolts = 2' did not reach the box: no device open")) << run.err.toStdString();
    EXPECT_EQ(stop(), 0);
}

}  // namespace
