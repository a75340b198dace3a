// The real QLXBox with per-user files that are not what they should be: a FIFO or a device
// where the configuration file or the log should be, things planted by another user in the
// user's folders (QLXBox runs as the unprivileged account, this test stands for the other
// user), and the file beside an installed, read-only program as the starting point.
#include "tests/process/QLXBoxProcess.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/Xvfb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QByteArray Name(const QString& path) { return QFile::encodeName(path); }

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

void WriteAll(const QString& path, const QByteArray& text) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

class PerUserFiles : public processtest::QLXBoxProcess {
protected:
    QString statePath() const { return dir_.filePath("state/QLXBox/communication.log"); }

    // True when no converter word the instrument took was that many volts.
    bool neverSent(double volts) const {
        for (const QJsonObject& word : dacWords())
            if (word.value("volts").toDouble() == volts) return false;
        return true;
    }

    // Waits until the instrument saw the start-up's three frames, then sets 1.25 V through
    // the endpoint and stops QLXBox with SIGTERM: it must end as a closed window does.
    void runAndStop() {
        ASSERT_EQ(waitForDacWords(5).size(), 5u) << "start-up did not go on";
        EXPECT_EQ(request("VdVolts = 1.25"), "OK\n");
        EXPECT_TRUE(waitForLogLine([](const QJsonObject& o) { return o.value("code").toInt() == 2548; }));
        EXPECT_EQ(stop(), 0);
    }
};

// A FIFO (with or without a reader) or a link to /dev/zero as the configuration file or as
// the log: start-up goes on, the endpoint and the stop signal work, and the settings are
// saved. The log stays off and the FIFO's reader gets nothing.
TEST_F(PerUserFiles, AFifoOrADeviceAsTheFilesHoldsNothingUp) {
    struct Case {
        const char* name;
        bool asLog;  // else as the configuration file
        bool fifo;   // else a link to /dev/zero
        bool reader;
    };
    const Case cases[] = {
        {"configuration FIFO", false, true, false},
        {"configuration link to /dev/zero", false, false, false},
        {"log FIFO", true, true, false},
        {"log FIFO with a reader", true, true, true},
        {"log link to /dev/zero", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(configPath());
        QFile::remove(statePath());
        QFile::remove(logPath_);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(statePath()).path()));
        ASSERT_EQ(::chmod(Name(dir_.filePath("state")).constData(), 0700), 0);
        ASSERT_EQ(::chmod(Name(dir_.filePath("state/QLXBox")).constData(), 0700), 0);
        const QString path = c.asLog ? statePath() : configPath();
        if (c.asLog) WriteAll(configPath(), "[ADVISOR]\r\nCommunication_Log = 1\r\n");
        ASSERT_EQ(c.fifo ? ::mkfifo(Name(path).constData(), 0600) : ::symlink("/dev/zero", Name(path).constData()), 0);
        const int reader = c.reader ? ::open(Name(path).constData(), O_RDONLY | O_NONBLOCK) : -1;
        if (c.reader) {
            ASSERT_GE(reader, 0);
        }

        start();
        ASSERT_FALSE(HasFatalFailure());
        runAndStop();
        socket_.abort();

        const QByteArray saved = ReadAll(configPath());
        EXPECT_TRUE(saved.contains("\r\nVdVolts = 1.250\r\n")) << saved.toStdString();
        EXPECT_TRUE(QFileInfo(configPath()).isFile() && !QFileInfo(configPath()).isSymLink());
        if (c.asLog) {
            EXPECT_TRUE(saved.contains("\r\nCommunication_Log = 0\r\n")) << "the log was not switched off";
            EXPECT_EQ(QFileInfo(statePath()).isSymLink(), !c.fifo);
        }
        if (reader >= 0) {
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "the log wrote to the FIFO";
            ::close(reader);
        }
        struct stat zero {};
        ASSERT_EQ(::stat("/dev/zero", &zero), 0);
        EXPECT_TRUE(S_ISCHR(zero.st_mode));
    }
}

// A save killed half-way (SIGKILL) leaves QLXBox.cfg.tmp<pid>-1 behind; the next save
// removes it once that process is gone, and leaves a live one's alone.
TEST_F(PerUserFiles, TheNextSaveRemovesTheTemporaryOfAKilledSave) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString stale = configPath() + QStringLiteral(".tmp") + QString::number(child) + QStringLiteral("-1");
    const QString live = configPath() + QStringLiteral(".tmp") + QString::number(::getpid()) + QStringLiteral("-1");
    WriteAll(stale, "[QLXBOX]\r\nIgRange = 1\r\n");
    WriteAll(live, "[QLXBOX]\r\nIgRange = 1\r\n");
    start();
    ASSERT_FALSE(HasFatalFailure());
    runAndStop();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live)) << "the temporary file of a running save was removed";
    EXPECT_TRUE(ReadAll(configPath()).contains("\r\nVdVolts = 1.250\r\n"));
}

// QLXBox as the unprivileged account, with its own folders under home/; this process is
// the other user. Its endpoint answers only its own user, so commands go through
// qlxbox-send run as that user too.
class TwoUsers : public PerUserFiles {
public:
    void SetUp() override {
        PerUserFiles::SetUp();
        if (::geteuid() != 0 || !testsupport::UnprivilegedAccount(&user_)) GTEST_SKIP() << "needs root and nobody";
        ASSERT_EQ(::chmod(Name(dir_.path()).constData(), 0755), 0);
        // The program's folders are root's: an installed copy, which the user may not write.
        ASSERT_EQ(::chmod(Name(programDir_).constData(), 0755), 0);
        ASSERT_EQ(::chmod(Name(programDir_ + "/QLXBoxCfg").constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(home()));
        give(home(), 0700);
        give(dir_.filePath("run"), 0700);
        WriteAll(logPath_, {});
        give(logPath_, 0600);
        extraEnv_.insert("HOME", home());
        extraEnv_.insert("XDG_CONFIG_HOME", home() + "/config");
        extraEnv_.insert("XDG_STATE_HOME", home() + "/state");
    }

    QString home() const { return dir_.filePath("home"); }
    QString userConfig() const { return home() + "/config/QLXBox/QLXBox.cfg"; }
    QString userLog() const { return home() + "/state/QLXBox/communication.log"; }

    // A folder or file of the user's, with its mode.
    void give(const QString& path, mode_t mode) const {
        ASSERT_EQ(::lchown(Name(path).constData(), user_.uid, user_.gid), 0);
        if (QFileInfo(path).isSymLink()) return;
        ASSERT_EQ(::chmod(Name(path).constData(), mode), 0);
    }
    void userFolder(const QString& path) const {
        ASSERT_TRUE(QDir().mkpath(path));
        for (QString p = path; p.startsWith(home()) && p.size() > home().size(); p = QFileInfo(p).path()) give(p, 0700);
    }

    // Starts QLXBox as the user; on its own desktop when xvfb is given, so that its
    // message boxes can be seen.
    void startAsUser(const testsupport::Xvfb* xvfb = nullptr) {
        if (xvfb) {
            extraEnv_.insert("DISPLAY", xvfb->display());
            extraEnv_.insert("QT_QPA_PLATFORM", "xcb");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_LIBRARY_PATH", QStringLiteral(QLX_SIM_DIR));
        env.insert("QLXSIM_LOG", logPath_);
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        for (auto it = extraEnv_.begin(); it != extraEnv_.end(); ++it) env.insert(it.key(), it.value());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const testsupport::Account user = user_;
        process_.setChildProcessModifier([user] {
            if (!testsupport::BecomeAccount(user)) ::_exit(111);
        });
        process_.start(programDir_ + "/QLXBox", {});
        ASSERT_TRUE(process_.waitForStarted(10000));
        for (int i = 0; i < 400 && !QFileInfo::exists(socketPath_); ++i) QThread::msleep(25);
        ASSERT_TRUE(QFileInfo::exists(socketPath_)) << "the endpoint never appeared";
    }

    QByteArray sendAsUser(const QStringList& arguments) {
        QProcess sender;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
        sender.setProcessEnvironment(env);
        const testsupport::Account user = user_;
        sender.setChildProcessModifier([user] {
            if (!testsupport::BecomeAccount(user)) ::_exit(111);
        });
        sender.start(QStringLiteral(QLX_BIN_DIR "/qlxbox-send"), arguments);
        if (!sender.waitForFinished(20000)) sender.kill();
        return sender.readAllStandardOutput() + sender.readAllStandardError();
    }

    // Sets 1.25 V, sending again while start-up's own frames drop the command as busy.
    bool setVoltsAsUser() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            EXPECT_EQ(sendAsUser({"VdVolts = 1.25"}), "OK\n");
            for (int i = 0; i < 20; ++i) {
                if (!neverSent(1.25)) return true;
                QThread::msleep(25);
            }
        }
        return false;
    }

    QString xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", extraEnv_.value("DISPLAY"));
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        tool.waitForFinished(5000);
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }
    // The id of a window of that title, once it shows; empty when none came.
    QString waitForWindow(const QString& title) const {
        for (int i = 0; i < 200 && process_.state() == QProcess::Running; ++i) {
            const QString ids = xdotool({"search", "--name", QRegularExpression::escape(title)});
            if (!ids.isEmpty()) return ids.split('\n').first();
            QThread::msleep(50);
        }
        return {};
    }
    // Presses Return in the box until QLXBox has ended (a key sent before the box takes
    // the focus is lost).
    bool answerAndWaitForTheEnd(const QString& window) {
        bool ended = false;
        for (int attempt = 0; attempt < 20 && !ended; ++attempt) {
            xdotool({"windowfocus", "--sync", window});
            xdotool({"key", "--window", window, "Return"});
            ended = process_.waitForFinished(500);
        }
        // A press whose release went to a window that was gone would repeat for good and
        // answer the next run's box before it can be seen.
        xdotool({"keyup", "Return"});
        return ended;
    }

    testsupport::Account user_;
};

// Another user who can write in the user's folders plants VdVolts = 5, or a link to the
// user's private file: it is not read, no +5 V goes out, and the save at exit is refused
// with the save message; nothing of the planted files changes.
TEST_F(TwoUsers, APlantedConfigurationFileOrLinkIsRefused) {
    testsupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start";
    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "a link to the user's private file" : "a file of mode 0666");
        ASSERT_TRUE(QDir(home()).removeRecursively());
        userFolder(home() + "/config/QLXBox");
        const QByteArray planted = "[QLXBOX]\r\nVdVolts = 5\r\n";
        const QString privateFile = home() + "/private.cfg";
        if (asLink) {
            WriteAll(privateFile, planted);
            give(privateFile, 0600);
            ASSERT_EQ(::symlink(Name(privateFile).constData(), Name(userConfig()).constData()), 0);
        } else {
            WriteAll(userConfig(), planted);
            ASSERT_EQ(::chmod(Name(userConfig()).constData(), 0666), 0);
        }
        const QString target = asLink ? privateFile : userConfig();
        struct stat before {};
        ASSERT_EQ(::lstat(Name(userConfig()).constData(), &before), 0);

        WriteAll(logPath_, {});
        startAsUser(&xvfb);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(waitForDacWords(5).size(), 5u);
        EXPECT_TRUE(setVoltsAsUser());
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        const QString box = waitForWindow(QStringLiteral("ConfigMSbrSave"));
        EXPECT_FALSE(box.isEmpty()) << "no save message";
        if (box.isEmpty() || !answerAndWaitForTheEnd(box)) {
            ADD_FAILURE() << "QLXBox did not end after the message";
            process_.kill();
            process_.waitForFinished(5000);
        }
        EXPECT_TRUE(neverSent(5.0)) << "the planted setting reached the box";
        EXPECT_EQ(ReadAll(target), planted);
        struct stat after {};
        ASSERT_EQ(::lstat(Name(userConfig()).constData(), &after), 0);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(QDir(home() + "/config/QLXBox").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("QLXBox.cfg")});
    }
}

// The log's folder of another user's, mode 0777, a planted 0666 file and a planted link:
// the log stays off with its one message, QLXBox goes on, nothing is written there, and
// the settings are saved.
TEST_F(TwoUsers, APlantedLogFolderFileOrLinkIsRefused) {
    testsupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start";
    const QString theirs = dir_.filePath("theirs.log");
    struct Case {
        const char* name;
        std::function<void(TwoUsers&)> plant;
        QString watched;  // the planted file whose bytes must stay
    };
    const Case cases[] = {
        {"a folder of mode 0777",
         [](TwoUsers& t) {
             ASSERT_TRUE(QDir().mkpath(t.home() + "/state/QLXBox"));
             t.give(t.home() + "/state", 0700);
             ASSERT_EQ(::chmod(Name(t.home() + "/state/QLXBox").constData(), 0777), 0);
         },
         {}},
        {"a file of mode 0666",
         [](TwoUsers& t) {
             t.userFolder(t.home() + "/state/QLXBox");
             WriteAll(t.userLog(), "theirs\n");
             ASSERT_EQ(::chmod(Name(t.userLog()).constData(), 0666), 0);
         },
         userLog()},
        {"a link to a file of theirs",
         [theirs](TwoUsers& t) {
             t.userFolder(t.home() + "/state/QLXBox");
             WriteAll(theirs, "theirs\n");
             ASSERT_EQ(::chmod(Name(theirs).constData(), 0666), 0);
             ASSERT_EQ(::symlink(Name(theirs).constData(), Name(t.userLog()).constData()), 0);
         },
         theirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(home()).removeRecursively());
        userFolder(home() + "/config/QLXBox");
        WriteAll(userConfig(), "[QLXBOX]\r\nVdVolts = 1.000\r\n\r\n[ADVISOR]\r\nCommunication_Log = 1\r\n");
        give(userConfig(), 0600);
        c.plant(*this);
        WriteAll(logPath_, {});

        startAsUser(&xvfb);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(waitForWindow(QStringLiteral("QLXBox - Communication Log")).isEmpty()) << "no log message";
        ASSERT_EQ(waitForDacWords(5).size(), 5u);
        EXPECT_TRUE(setVoltsAsUser()) << ReadAll(logPath_).toStdString();
        EXPECT_EQ(stop(), 0);

        EXPECT_TRUE(neverSent(5.0));
        const QByteArray saved = ReadAll(userConfig());
        EXPECT_TRUE(saved.contains("\r\nVdVolts = 1.250\r\n")) << saved.toStdString();
        EXPECT_TRUE(saved.contains("\r\nCommunication_Log = 0\r\n"));
        if (!c.watched.isEmpty()) EXPECT_EQ(ReadAll(c.watched), "theirs\n") << "the log wrote to a file of theirs";
        else EXPECT_TRUE(QDir(home() + "/state/QLXBox").isEmpty()) << "the log wrote into a folder of theirs";
    }
}

// An installed copy: the file beside the program, root's in a folder only root may write,
// is the user's starting point while the user has no file; the first save makes the user's
// own. A folder that the group may write gives no start: VdVolts = 5 there is never sent.
TEST_F(TwoUsers, TheFileBesideAReadOnlyProgramSeedsOnlyFromAFolderNoOtherUserMayWrite) {
    for (const bool groupWritable : {false, true}) {
        SCOPED_TRACE(groupWritable ? "a folder the group may write" : "a read-only program folder");
        ASSERT_TRUE(QDir(home()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(home()));
        give(home(), 0700);
        const QByteArray seed = groupWritable ? "[QLXBOX]\r\nVdVolts = 5\r\n" : "[QLXBOX]\r\nVdVolts = 1.5\r\n";
        WriteAll(configPath(), seed);
        ASSERT_EQ(::chmod(Name(configPath()).constData(), 0644), 0);
        ASSERT_EQ(::chmod(Name(programDir_ + "/QLXBoxCfg").constData(), groupWritable ? 0775 : 0755), 0);
        WriteAll(logPath_, {});

        startAsUser();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(waitForDacWords(5).size(), 5u);
        const double expected = groupWritable ? 0.0 : 1.5;
        EXPECT_EQ(dacWords().back().value("volts").toDouble(), expected);
        EXPECT_TRUE(neverSent(5.0));
        EXPECT_EQ(stop(), 0);

        const QByteArray saved = ReadAll(userConfig());
        EXPECT_TRUE(saved.contains(groupWritable ? "\r\nVdVolts = 0.000\r\n" : "\r\nVdVolts = 1.500\r\n"))
            << saved.toStdString();
        EXPECT_EQ(ReadAll(configPath()), seed) << "the seed was written";
    }
}

}  // namespace
