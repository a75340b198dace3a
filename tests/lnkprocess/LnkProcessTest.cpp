// QLXLnk driving a real QLXBox on the virtual instrument under a private X server: the
// menu, clicks and keys come from xdotool, and the instrument's log shows the range lines
// and the converter word following the link client's controls.
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

struct DacWord {
    int code = 0;
    double volts = 0;
    int ig = -1;
    int id = -1;
};

std::vector<DacWord> DacWords(const QString& logPath) {
    std::vector<DacWord> words;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) return words;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("op")).toString() != QLatin1String("dac")) continue;
        words.push_back({entry.value(QStringLiteral("code")).toInt(), entry.value(QStringLiteral("volts")).toDouble(),
                         entry.value(QStringLiteral("ig")).toInt(-1), entry.value(QStringLiteral("id")).toInt(-1)});
    }
    return words;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

class LnkProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh installs both)";
        xvfb_ = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(xvfb_->started());
        ASSERT_TRUE(dir_.isValid());

        // A private copy, so the configuration folder beside it is ours alone.
        const QString bin = QStringLiteral(QLX_BIN_DIR);
        qlxbox_ = dir_.filePath(QStringLiteral("QLXBox"));
        ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/QLXBox"), qlxbox_));
        ASSERT_TRUE(QFile::setPermissions(qlxbox_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("QLXBoxCfg")));
        const QString runtime = dir_.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkdir(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        simLog_ = dir_.filePath(QStringLiteral("sim.log"));

        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), xvfb_->display());
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env_.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QLX_SIM_DIR));
        env_.insert(QStringLiteral("QLXSIM_LOG"), simLog_);
        simControl_ = dir_.filePath(QStringLiteral("sim.ctl"));
        SetFaults({});
        env_.insert(QStringLiteral("QLXSIM_CONTROL"), simControl_);
    }

    void SetFaults(const QByteArray& faults) {
        QFile control(simControl_);
        ASSERT_TRUE(control.open(QIODevice::WriteOnly | QIODevice::Truncate));
        control.write(faults);
    }

    QString SocketPath() const {
        return env_.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/QLXBox/QLXBoxF");
    }

    // One request line to QLXBox, as a script sends it; its answer without the LF.
    QByteArray Request(const QByteArray& line) {
        const QByteArray path = QFile::encodeName(SocketPath());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        QByteArray answer;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, (line + '\n').constData(), static_cast<size_t>(line.size() + 1)) == line.size() + 1) {
            char byte = 0;
            while (::read(fd, &byte, 1) == 1 && byte != '\n') answer.append(byte);
        }
        if (fd >= 0) ::close(fd);
        return answer;
    }

    // QLXBox running with its start-up frames out, and QLXLnk's window found, its link off.
    void StartBoth() {
        ASSERT_NO_FATAL_FAILURE(Start(box_, qlxbox_, "qlxbox.err"));
        const QString box = FindWindow(QStringLiteral("QLXBox - Set Parameters"));
        ASSERT_FALSE(box.isEmpty());
        // Both windows open at the same place; side by side, no click can land on QLXBox's.
        Xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), box, QStringLiteral("700"),
                 QStringLiteral("100")});
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(SocketPath()); }));
        // Start-up sends every setting once: ranges 0, drain voltage 0.
        ASSERT_TRUE(WaitFor([&] { return DacWords(simLog_).size() >= 3; }));

        ASSERT_NO_FATAL_FAILURE(Start(lnk_, QStringLiteral(QLX_BIN_DIR "/QLXLnk"), "qlxlnk.err"));
        lnkWindow_ = FindWindow(QStringLiteral("QLXLnk - Set Parameters"));
        ASSERT_FALSE(lnkWindow_.isEmpty());
        const QString geometry = Xdotool({QStringLiteral("getwindowgeometry"), lnkWindow_});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(geometry);
        ASSERT_TRUE(m.hasMatch()) << geometry.toStdString();
        window_ = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }

    // File > Enable DDE from the keyboard.
    void EnableLink() {
        Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), lnkWindow_});
        Xdotool({QStringLiteral("key"), QStringLiteral("alt+f")});
        QThread::msleep(300);
        Xdotool({QStringLiteral("key"), QStringLiteral("n")});
        QThread::msleep(300);
    }

    void TearDown() override {
        for (QProcess* program : {&lnk_, &box_}) {
            if (program->state() == QProcess::NotRunning) continue;
            program->terminate();
            if (!program->waitForFinished(10000)) {
                ADD_FAILURE() << program->program().toStdString() << " did not end on SIGTERM";
                program->kill();
                program->waitForFinished(3000);
            }
        }
        if (HasFailure()) {
            for (const char* name : {"qlxbox.err", "qlxlnk.err"}) {
                QFile file(dir_.filePath(QLatin1String(name)));
                if (file.open(QIODevice::ReadOnly)) std::cerr << "--- " << name << "\n" << file.readAll().toStdString();
            }
            QFile log(simLog_);
            if (log.open(QIODevice::ReadOnly)) std::cerr << "--- sim.log\n" << log.readAll().right(4000).toStdString();
        }
    }

    void Start(QProcess& program, const QString& path, const char* errFile) {
        program.setProcessEnvironment(env_);
        program.setWorkingDirectory(dir_.path());
        program.setStandardOutputFile(dir_.filePath(QLatin1String(errFile)));
        program.setStandardErrorFile(dir_.filePath(QLatin1String(errFile)), QIODevice::Append);
        program.start(path, {});
        ASSERT_TRUE(program.waitForStarted(5000)) << path.toStdString();
    }

    QString Xdotool(const QStringList& args) {
        QProcess tool;
        tool.setProcessEnvironment(env_);
        tool.start(QStringLiteral("xdotool"), args);
        if (!tool.waitForFinished(10000)) {
            tool.kill();
            tool.waitForFinished(2000);
            ADD_FAILURE() << "xdotool hung: " << args.join(QLatin1Char(' ')).toStdString();
            return {};
        }
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    QString FindWindow(const QString& title) {
        QString id;
        WaitFor([&] {
            id = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
                     .section(QLatin1Char('\n'), 0, 0);
            return !id.isEmpty();
        });
        return id;
    }

    // Screen pixel of a point given in twips of QLXLnk's client area. The scale comes from
    // the window's own width (4470 twips), the client's top from its height (menu above).
    QPoint ClientPoint(double twipsX, double twipsY) const {
        const double pixelsPerTwip = window_.width() / 4470.0;
        const int menuHeight = window_.height() - qRound(4695 * pixelsPerTwip);
        return {window_.x() + qRound(twipsX * pixelsPerTwip),
                window_.y() + menuHeight + qRound(twipsY * pixelsPerTwip)};
    }

    // QLXBox drops a command that arrives while it is still applying the one before (its
    // frame is in the log a little before it releases the command and answers), so each
    // step waits as a person would before the next.
    static void Settle() { QThread::msleep(800); }

    void Click(QPoint at) {
        Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    std::unique_ptr<testsupport::Xvfb> xvfb_;
    QTemporaryDir dir_;
    QString qlxbox_;
    QString simLog_;
    QString simControl_;
    QString lnkWindow_;
    QProcessEnvironment env_;
    QProcess box_;
    QProcess lnk_;
    QRect window_;
};

TEST_F(LnkProcess, InstrumentFollowsTheLinkClientsControls) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const DacWord initial = DacWords(simLog_).back();
    ASSERT_EQ(initial.ig, 0);
    ASSERT_EQ(initial.id, 0);

    // With "E&nable DDE" still off a click reaches nothing.
    const std::size_t before = DacWords(simLog_).size();
    Click(ClientPoint(600 + 120, 240 + 480 + 127));  // IgRange(0)
    QThread::msleep(600);
    EXPECT_EQ(DacWords(simLog_).size(), before);

    EnableLink();
    Click(ClientPoint(600 + 120, 240 + 840 + 127));  // IgRange(1)
    EXPECT_TRUE(WaitFor([&] { return DacWords(simLog_).back().ig == 1; }));
    Settle();
    Click(ClientPoint(2760 + 120, 240 + 840 + 127));  // IdRange(1)
    EXPECT_TRUE(WaitFor([&] { return DacWords(simLog_).back().id == 1; }));
    Settle();

    // A click in the bar's track right of the thumb: one large step up, 0.50 V.
    Click(ClientPoint(240 + 3975 * 0.8, 3000 + 67));
    int halfVolt = initial.code;
    EXPECT_TRUE(WaitFor([&] {
        halfVolt = DacWords(simLog_).back().code;
        return halfVolt > initial.code;
    })) << "converter word stayed at "
        << initial.code;
    EXPECT_NEAR(DacWords(simLog_).back().volts, 0.50, 0.005);
    Settle();
    // The click left the focus on the bar: the right arrow moves it one small step up.
    Xdotool({QStringLiteral("key"), QStringLiteral("Right")});
    EXPECT_TRUE(WaitFor([&] { return DacWords(simLog_).back().code > halfVolt; }))
        << "converter word stayed at " << halfVolt;
    const DacWord last = DacWords(simLog_).back();
    EXPECT_NEAR(last.volts, 0.51, 0.005);
    EXPECT_EQ(last.ig, 1);
    EXPECT_EQ(last.id, 1);

    EXPECT_EQ(lnk_.state(), QProcess::Running);
    EXPECT_EQ(box_.state(), QProcess::Running);
}

// Turning the link on asks QLXBox what the box holds, so the window starts out true: a
// click on the range it already holds sends nothing, and the bar steps from the voltage held.
TEST_F(LnkProcess, TurningTheLinkOnShowsWhatTheBoxHolds) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_EQ(Request("IgRange = 1"), "OK");
    ASSERT_EQ(Request("VdVolts = 1"), "OK");
    ASSERT_EQ(Request("State?"), "IgRange = 1; IdRange = 0; VdVolts = 1.000; Busy = 0");
    ASSERT_NO_FATAL_FAILURE(EnableLink());
    const std::size_t before = DacWords(simLog_).size();
    Click(ClientPoint(600 + 120, 240 + 840 + 127));  // IgRange(1), shown already
    QThread::msleep(800);
    EXPECT_EQ(DacWords(simLog_).size(), before) << "a click on the range shown sent a command";
    // The thumb stands at 1.00 V; a click in the track right of it is one large step up.
    Click(ClientPoint(240 + 3975 * 0.85, 3000 + 67));
    EXPECT_TRUE(WaitFor([&] { return DacWords(simLog_).size() > before; }));
    EXPECT_NEAR(DacWords(simLog_).back().volts, 1.50, 0.005);
    EXPECT_EQ(DacWords(simLog_).back().ig, 1);
}

// A Wait-mode command whose frame the box took only in part is answered "ERR device: ...":
// QLXLnk shows its link-failure dialog, and Retry, once the box takes frames again, sends
// the same command again.
TEST_F(LnkProcess, AFrameTheBoxDidNotTakeShowsTheDialogAndRetrySendsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_NO_FATAL_FAILURE(EnableLink());
    ASSERT_NO_FATAL_FAILURE(SetFaults("shortwrite=10"));
    Click(ClientPoint(2760 + 120, 240 + 840 + 127));  // IdRange(1)
    const QString dialog = FindWindow(QStringLiteral("DDELnk - LinkExecute Timeout/Failure"));
    ASSERT_FALSE(dialog.isEmpty()) << "no link-failure dialog";
    EXPECT_TRUE(Request("Device?").endsWith("LastWritten = 10 of 27; Pump = running"));
    EXPECT_EQ(Request("IdRange?"), "IdRange = 0");
    ASSERT_NO_FATAL_FAILURE(SetFaults({}));
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+r")});
    EXPECT_TRUE(WaitFor([&] { return Request("IdRange?") == "IdRange = 1"; }));
    EXPECT_TRUE(Request("Device?").endsWith("LastWritten = 27 of 27; Pump = running"));
    EXPECT_EQ(DacWords(simLog_).back().id, 1);
    EXPECT_EQ(lnk_.state(), QProcess::Running);
}

}  // namespace
