// The real QLXBox under the conditions a shell, nohup, a service manager or a quota put
// it in: a file-size limit during the save, a stop signal early in start-up, and signals
// that were ignored when it was started.
#include "tests/process/QLXBoxProcess.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include <sys/resource.h>
#include <csignal>

namespace {

class StopSignals : public processtest::QLXBoxProcess {
protected:
    // modifier runs in the child between fork and exec.
    void start(const std::function<void()>& modifier = {}) { launch(process_, modifier); }

    // Polls without sleeping long, so a signal can follow the socket's appearance at once.
    bool waitForFile(const QString& path, int ms = 10000) {
        for (int waited = 0; waited < ms * 5; ++waited) {
            if (QFile::exists(path)) return true;
            if (process_.state() == QProcess::NotRunning) return false;
            QThread::usleep(200);
        }
        return false;
    }

    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }

    QString lockPath() const { return socketPath() + QStringLiteral(".lock"); }
    QStringList configFolderEntries() const {
        return QDir(programDir_ + "/QLXBoxCfg").entryList(QDir::Files | QDir::Hidden);
    }
};

// From the moment the endpoint exists, a stop signal removes the socket and the lock;
// sent at once, or a little later, once the socket is there.
TEST_F(StopSignals, StopEarlyInStartUpLeavesNoSocketOrLock) {
    for (const int delayMs : {0, 5, 20, 60}) {
        SCOPED_TRACE(delayMs);
        QFile::remove(socketPath());
        QFile::remove(lockPath());
        start();
        ASSERT_TRUE(waitForFile(socketPath())) << "the endpoint never appeared";
        QThread::msleep(static_cast<unsigned long>(delayMs));
        signal(SIGTERM);
        ASSERT_TRUE(process_.waitForFinished(15000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
        EXPECT_EQ(process_.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(socketPath())) << "the socket was left behind";
        EXPECT_FALSE(QFile::exists(lockPath())) << "the lock was left behind";
    }
}

// Under nohup, or started in the background by a script, the ignored signals stay ignored;
// the others still stop the program as its close box does.
TEST_F(StopSignals, SignalsIgnoredAtStartStayIgnored) {
    start([] {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGINT, SIG_IGN);
    });
    ASSERT_TRUE(waitForFile(socketPath()));
    // Let start-up reach the running state, where a stop saves.
    QThread::msleep(500);
    signal(SIGHUP);
    signal(SIGINT);
    EXPECT_FALSE(process_.waitForFinished(700)) << "an ignored signal ended the program";
    signal(SIGTERM);
    ASSERT_TRUE(process_.waitForFinished(15000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(configPath()));
}

// A file-size limit makes the save fail like any other failed save: its message shows
// (on a real X server, so the window can be seen), the old file stays whole and no
// temporary file is left; the program is not killed by the limit.
TEST_F(StopSignals, SaveUnderAFileSizeLimitShowsItsMessage) {
    testsupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start";
    extraEnv_.insert("DISPLAY", xvfb.display());
    extraEnv_.insert("QT_QPA_PLATFORM", "xcb");
    const QByteArray old("[QLXBOX]\r\nIgRange = 1\r\n");
    {
        QFile cfg(configPath());
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(old);
    }
    start([] {
        const rlimit limit{128, 128};  // the old file fits, a whole new one does not
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(waitForFile(socketPath()));
    QThread::msleep(500);
    signal(SIGTERM);
    const auto windowShown = [&](const QString& title) {
        QProcess xdotool;
        xdotool.setProcessEnvironment(environment());
        xdotool.start("xdotool", {"search", "--name", title});
        xdotool.waitForFinished(5000);
        return !xdotool.readAllStandardOutput().trimmed().isEmpty();
    };
    bool shown = false;
    for (int i = 0; i < 100 && !shown && process_.state() == QProcess::Running; ++i) {
        shown = windowShown(QStringLiteral("ConfigMSbrSave"));
        if (!shown) QThread::msleep(50);
    }
    EXPECT_EQ(process_.state(), QProcess::Running)
        << "ended with status " << process_.exitStatus() << " code " << process_.exitCode();
    EXPECT_TRUE(shown) << "no \"ConfigMSbrSave\" message";
    QFile cfg(configPath());
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_EQ(cfg.readAll(), old);
    EXPECT_EQ(configFolderEntries().join(' ').toStdString(), "QLXBox.cfg") << "a temporary file was left";
    // Nobody answers the message: the program goes before its X server does.
    process_.kill();
    process_.waitForFinished(5000);
}

}  // namespace
