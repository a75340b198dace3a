// One QLXBox per desktop, on a real X server: a window titled exactly like the parameter
// window, of whatever program, stops a new start before it touches anything.
#include "tests/process/QLXBoxProcess.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

// Runs the real program on an X server shared by the whole suite and judges from outside how far
// each start got. A test first puts up an xmessage window with a chosen title, then launches one
// or two copies of QLXBox. The outcome is read from the exit state and from which files exist: the
// configuration, the simulator's log and the endpoint's socket. Windows are found by polling
// xdotool, which needs the same environment as the programs under test.
class SingleInstance : public processtest::QLXBoxProcess {
protected:
    static void SetUpTestSuite() { xvfb_ = new testsupport::Xvfb; }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb_->started()) << "Xvfb did not start";
        QLXBoxProcess::SetUp();
        // A child's environment is fixed when it starts, so both entries have to be in place
        // before a test launches anything.
        extraEnv_.insert("DISPLAY", xvfb_->display());
        extraEnv_.insert("QT_QPA_PLATFORM", "xcb");
    }

    void TearDown() override {
        // The X server outlives the test, so a window left behind with the watched title would
        // stop the next test's QLXBox. xmessage stays up until killed, and the last test leaves
        // first_ running on purpose.
        for (QProcess* p : {&other_, &first_, &second_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        QLXBoxProcess::TearDown();
    }

    QString xdotool(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start("xdotool", args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // xdotool's name search ignores letter case, so each hit's title is compared exactly.
    bool windowExists(const QString& title) {
        // The name is searched as an unanchored regular expression, hence the escaping. A search
        // for "QLXBox" therefore also hits "QLXBox - Set Parameters", which the comparison below
        // rejects.
        const QString ids = xdotool({"search", "--onlyvisible", "--name", QRegularExpression::escape(title)});
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts))
            if (xdotool({"getwindowname", id}).trimmed() == title) return true;
        return false;
    }

    bool waitForWindow(const QString& title) {
        // 200 tries with 50 ms between them give at least 10 s, plus the time the xdotool calls
        // take.
        for (int i = 0; i < 200; ++i) {
            if (windowExists(title)) return true;
            QThread::msleep(50);
        }
        return false;
    }

    void showOtherProgramWindow(const QString& title) {
        other_.setProcessEnvironment(environment());
        other_.start("xmessage", {"-title", title, "a window of another program"});
        ASSERT_TRUE(other_.waitForStarted(5000));
        // A started process has not necessarily mapped its window yet; launching QLXBox before
        // that would let it miss the title.
        ASSERT_TRUE(waitForWindow(title));
    }

    void startQLXBox(QProcess& p) { launch(p); }

    static testsupport::Xvfb* xvfb_;
    QProcess other_, first_, second_;
};

testsupport::Xvfb* SingleInstance::xvfb_ = nullptr;

const QString Title = QStringLiteral("QLXBox - Set Parameters");

TEST_F(SingleInstance, AnotherProgramsWindowWithTheExactTitleStopsTheStart) {
    showOtherProgramWindow(Title);
    startQLXBox(first_);
    // A start that got past the check would stay open with its window, so running into this time
    // limit is the failure being looked for.
    ASSERT_TRUE(first_.waitForFinished(15000)) << "the start was not stopped";
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(configPath())) << "no configuration is written";
    EXPECT_FALSE(QFile::exists(logPath_)) << "the device is never touched";
    EXPECT_FALSE(QFile::exists(socketPath())) << "no endpoint is opened";
}

TEST_F(SingleInstance, ATitleThatDiffersOnlyInLetterCaseDoesNot) {
    showOtherProgramWindow(QStringLiteral("qlxbox - set parameters"));
    startQLXBox(first_);
    ASSERT_TRUE(waitForWindow(Title)) << "QLXBox did not show its window";
    EXPECT_EQ(first_.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(15000));
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(configPath())) << "a stop signal saves like the close box";
}

TEST_F(SingleInstance, ASecondStartEndsAndLeavesTheFirstRunning) {
    // An X server by default resets when its last client disconnects, and every xdotool call is a
    // short-lived client. This window stays connected throughout; its title matches nothing that
    // is searched for.
    showOtherProgramWindow(QStringLiteral("keeps the X server up"));
    startQLXBox(first_);
    ASSERT_TRUE(waitForWindow(Title));
    startQLXBox(second_);
    ASSERT_TRUE(second_.waitForFinished(15000)) << "the second start was not stopped";
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_EQ(first_.state(), QProcess::Running);
    // Has to be checked before the SIGTERM below, because stopping the first instance saves the
    // configuration.
    EXPECT_FALSE(QFile::exists(configPath())) << "the second start writes nothing";
    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ASSERT_TRUE(first_.waitForFinished(15000));
    EXPECT_EQ(first_.exitCode(), 0);
}

TEST_F(SingleInstance, ASecondStartWhileTheFirstIsStillStartingEnds) {
    showOtherProgramWindow(QStringLiteral("keeps the X server up"));
    // No device: the first start waits at its message, its window not yet shown.
    extraEnv_.insert("QLXSIM_DEVICES", "none");
    startQLXBox(first_);
    ASSERT_TRUE(waitForWindow(QStringLiteral("QLXBox"))) << "the first start shows no message";
    ASSERT_TRUE(QFile::exists(socketPath()));
    // With no parameter window on the screen, a title match cannot be what ends the second start.
    ASSERT_FALSE(windowExists(Title));
    // A log of its own separates the second start's device access from the first's. The first
    // process keeps the environment it was started with.
    extraEnv_.insert("QLXSIM_LOG", dir_.filePath("second-sim.log"));
    startQLXBox(second_);
    ASSERT_TRUE(second_.waitForFinished(15000)) << "the second start was not stopped";
    EXPECT_EQ(second_.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(dir_.filePath("second-sim.log"))) << "the second start never touches the device";
    EXPECT_FALSE(QFile::exists(configPath())) << "the second start writes nothing";
    EXPECT_EQ(first_.state(), QProcess::Running);
}

}  // namespace
