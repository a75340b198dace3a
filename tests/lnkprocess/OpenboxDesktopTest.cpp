// Both programs as real processes under openbox on a private X server, on the virtual
// instrument: a held drain-voltage bar (arrow key or track press) sends every step it
// shows and shows no step it did not send, in QLXBox and in QLXLnk; a second start of
// QLXBox brings its main window to the front while companion windows are open.
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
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
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

std::vector<int> DacCodes(const QString& logPath) {
    std::vector<int> codes;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) return codes;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("op")).toString() == QLatin1String("dac"))
            codes.push_back(entry.value(QStringLiteral("code")).toInt());
    }
    return codes;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

// Waits until the log has grown by no word for a while: the last command has been applied.
std::vector<int> SettledCodes(const QString& logPath) {
    std::vector<int> codes = DacCodes(logPath);
    for (int quiet = 0; quiet < 8;) {
        QThread::msleep(100);
        const std::vector<int> now = DacCodes(logPath);
        quiet = now.size() == codes.size() ? quiet + 1 : 0;
        codes = now;
    }
    return codes;
}

constexpr int ArrowStep = 4;    // 0.01 V
constexpr int TrackStep = 200;  // 0.50 V
constexpr int HoldMs = 1500;

class OpenboxDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "openbox", "xprop", "xwininfo"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        xvfb_ = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(xvfb_->started());
        ASSERT_TRUE(dir_.isValid());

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
        env_.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
        env_.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QLX_SIM_DIR));
        env_.insert(QStringLiteral("QLXSIM_LOG"), simLog_);

        wm_.setProcessEnvironment(env_);
        wm_.setStandardOutputFile(QProcess::nullDevice());
        wm_.setStandardErrorFile(QProcess::nullDevice());
        wm_.start(QStringLiteral("openbox"), {});
        ASSERT_TRUE(wm_.waitForStarted(5000));
        ASSERT_TRUE(WaitFor([&] {
            return Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QStringLiteral("window id"));
        })) << "openbox did not take the screen";
    }

    void TearDown() override {
        for (QProcess* program : {&second_, &lnk_, &box_}) {
            if (program->state() == QProcess::NotRunning) continue;
            program->terminate();
            if (!program->waitForFinished(10000)) {
                ADD_FAILURE() << program->program().toStdString() << " did not end on SIGTERM";
                program->kill();
                program->waitForFinished(3000);
            }
        }
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            wm_.waitForFinished(3000);
        }
        if (HasFailure()) {
            for (const char* name : {"qlxbox.err", "qlxlnk.err"}) {
                QFile file(dir_.filePath(QLatin1String(name)));
                if (file.open(QIODevice::ReadOnly)) std::cerr << "--- " << name << "\n" << file.readAll().toStdString();
            }
        }
    }

    QString Run(const QString& tool, const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(env_);
        process.start(tool, args);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(2000);
            ADD_FAILURE() << tool.toStdString() << " hung: " << args.join(QLatin1Char(' ')).toStdString();
            return {};
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString Xdotool(const QStringList& args) { return Run(QStringLiteral("xdotool"), args); }

    void Start(QProcess& program, const QString& path, const char* errFile) {
        program.setProcessEnvironment(env_);
        program.setWorkingDirectory(dir_.path());
        program.setStandardOutputFile(dir_.filePath(QLatin1String(errFile)), QIODevice::Append);
        program.setStandardErrorFile(dir_.filePath(QLatin1String(errFile)), QIODevice::Append);
        program.start(path, {});
        ASSERT_TRUE(program.waitForStarted(5000)) << path.toStdString();
    }

    // The visible window with exactly this title, or empty.
    QString VisibleWindow(const QString& title) {
        return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
            .section(QLatin1Char('\n'), 0, 0);
    }
    // Waits for it to appear.
    QString FindWindow(const QString& title) {
        QString id;
        WaitFor([&] { return !(id = VisibleWindow(title)).isEmpty(); });
        return id;
    }

    // The client area's place on the screen (xdotool counts the manager's frame twice).
    QRect Geometry(const QString& window) {
        const QString info = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        const auto field = [&](const char* name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
            EXPECT_TRUE(m.hasMatch()) << name << " in " << info.toStdString();
            return m.captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    }

    // Screen pixel of a point in twips of a parameter window's client area (4470 × 4695
    // twips, the menu bar above it).
    static QPoint ClientPoint(const QRect& window, double twipsX, double twipsY) {
        const double pixelsPerTwip = window.width() / 4470.0;
        const int menuHeight = window.height() - qRound(4695 * pixelsPerTwip);
        return {window.x() + qRound(twipsX * pixelsPerTwip), window.y() + menuHeight + qRound(twipsY * pixelsPerTwip)};
    }

    void MoveMouse(QPoint at) {
        Xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y())});
    }

    // QLXBox and its main window, started with the stored settings sent.
    QString StartQLXBox() {
        Start(box_, qlxbox_, "qlxbox.err");
        const QString window = FindWindow(QStringLiteral("QLXBox - Set Parameters"));
        EXPECT_FALSE(window.isEmpty());
        EXPECT_TRUE(WaitFor([&] { return DacCodes(simLog_).size() >= 3; })) << "start-up sent no settings";
        SettledCodes(simLog_);
        return window;
    }

    // Holds the bar of the window (a parameter window's layout) in Wait mode: first the
    // right arrow key, then a press in the track right of the handle, each for 1.5 s. Every
    // word the box gets is one bar step from the one before, and once released, one step
    // back with the left arrow moves the box one step from where the bar showed it.
    void HoldTheBar(const QString& window) {
        const QRect place = Geometry(window);
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        // A click on the handle (at 0 V, the middle) gives the bar the focus and moves nothing.
        const QPoint handle = ClientPoint(place, 240 + 3975 / 2.0, 3000 + 67);
        MoveMouse(handle);
        Xdotool({QStringLiteral("click"), QStringLiteral("1")});
        const std::vector<int> start = SettledCodes(simLog_);
        ASSERT_FALSE(start.empty());

        struct Hold {
            const char* what;
            int step;
            QStringList down, up;
        };
        const QPoint track = ClientPoint(place, 240 + 3975 * 0.9, 3000 + 67);
        const Hold holds[] = {
            {"the right arrow",
             ArrowStep,
             {QStringLiteral("keydown"), QStringLiteral("Right")},
             {QStringLiteral("keyup"), QStringLiteral("Right")}},
            {"the track",
             TrackStep,
             {QStringLiteral("mousedown"), QStringLiteral("1")},
             {QStringLiteral("mouseup"), QStringLiteral("1")}},
        };
        for (const Hold& hold : holds) {
            SCOPED_TRACE(hold.what);
            if (hold.step == TrackStep) MoveMouse(track);
            const std::size_t from = SettledCodes(simLog_).size();
            Xdotool(hold.down);
            QThread::msleep(HoldMs);
            Xdotool(hold.up);
            const std::vector<int> codes = SettledCodes(simLog_);
            ASSERT_GE(codes.size(), from + 3) << "the hold did not repeat";
            for (std::size_t i = from; i < codes.size(); ++i) {
                const int step = codes[i] - codes[i - 1];
                // A track press ends its repeat where the handle meets the pointer: Qt's last
                // step goes to the value under it, from within two large steps of it.
                if (hold.step == TrackStep && i + 1 == codes.size())
                    EXPECT_TRUE(step > 0 && step < 3 * TrackStep)
                        << "last word: " << codes[i - 1] << " to " << codes[i];
                else EXPECT_EQ(step, hold.step) << "word " << i << ": " << codes[i - 1] << " to " << codes[i];
            }

            // The bar stands where the box is: one more arrow step is one step on the box.
            Xdotool({QStringLiteral("key"), QStringLiteral("Left")});
            ASSERT_TRUE(WaitFor([&] { return DacCodes(simLog_).size() > codes.size(); }));
            const std::vector<int> after = SettledCodes(simLog_);
            EXPECT_EQ(after.size(), codes.size() + 1);
            EXPECT_EQ(after.back(), codes.back() - ArrowStep);
        }
    }

    std::unique_ptr<testsupport::Xvfb> xvfb_;
    QTemporaryDir dir_;
    QString qlxbox_;
    QString simLog_;
    QProcessEnvironment env_;
    QProcess wm_, box_, lnk_, second_;
};

TEST_F(OpenboxDesktop, HeldBarOfQLXBoxSendsEveryStepItShows) {
    const QString box = StartQLXBox();
    ASSERT_FALSE(box.isEmpty());
    HoldTheBar(box);
}

TEST_F(OpenboxDesktop, HeldBarOfQLXLnkSendsEveryStepItShows) {
    const QString box = StartQLXBox();
    ASSERT_FALSE(box.isEmpty());
    Xdotool(
        {QStringLiteral("windowmove"), QStringLiteral("--sync"), box, QStringLiteral("700"), QStringLiteral("100")});
    ASSERT_NO_FATAL_FAILURE(Start(lnk_, QStringLiteral(QLX_BIN_DIR "/QLXLnk"), "qlxlnk.err"));
    const QString lnk = FindWindow(QStringLiteral("QLXLnk - Set Parameters"));
    ASSERT_FALSE(lnk.isEmpty());
    Xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), lnk, QStringLiteral("50"), QStringLiteral("100")});
    // File > Enable DDE from the keyboard.
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), lnk});
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+f")});
    QThread::msleep(300);
    Xdotool({QStringLiteral("key"), QStringLiteral("n")});
    QThread::msleep(300);
    HoldTheBar(lnk);
}

TEST_F(OpenboxDesktop, SecondStartBringsTheMainWindowToTheFrontOverItsCompanions) {
    const QString box = StartQLXBox();
    ASSERT_FALSE(box.isEmpty());
    const QRect place = Geometry(box);
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    // The exerciser from its click area in the lower right corner of the drain-voltage
    // frame, then Help > About from the keyboard; then the exerciser is made the active one.
    MoveMouse(ClientPoint(place, 120 + 3600 + 247, 2520 + 1440 + 247));
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const QString exerciser = FindWindow(QStringLiteral("QLXBox - Exercizer"));
    ASSERT_FALSE(exerciser.isEmpty());
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+h")});
    QThread::msleep(300);
    Xdotool({QStringLiteral("key"), QStringLiteral("b")});
    QThread::msleep(300);
    // With the companions open over it, and with all minimized (the companions hidden with
    // the main window, shown again as it is restored).
    for (const bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "minimized" : "behind its companions");
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), exerciser});
        ASSERT_TRUE(WaitFor([&] { return Xdotool({QStringLiteral("getactivewindow")}) == exerciser; }));
        if (minimized) {
            Xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), box});
            ASSERT_TRUE(WaitFor([&] { return VisibleWindow(QStringLiteral("QLXBox - Exercizer")).isEmpty(); }, 3000));
        }
        ASSERT_NO_FATAL_FAILURE(Start(second_, qlxbox_, "second.err"));
        ASSERT_TRUE(second_.waitForFinished(15000)) << "the second start was not stopped";
        EXPECT_EQ(second_.exitCode(), 0);
        ASSERT_FALSE(FindWindow(QStringLiteral("QLXBox - Exercizer")).isEmpty()) << "the exerciser came back";
        // Settled: the manager has mapped everything the restore showed.
        QThread::msleep(500);
        EXPECT_TRUE(WaitFor([&] { return Xdotool({QStringLiteral("getactivewindow")}) == box; }, 5000))
            << "active: " << Xdotool({QStringLiteral("getactivewindow")}).toStdString() << ", main "
            << box.toStdString();
        // Above its companions in the manager's stacking order (bottom first).
        const QString stacking =
            Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
        const QRegularExpression ids(QStringLiteral("0x[0-9a-f]+"));
        QStringList order;
        for (auto it = ids.globalMatch(stacking); it.hasNext();)
            order << QString::number(it.next().captured().toUInt(nullptr, 16));
        ASSERT_TRUE(order.contains(box)) << stacking.toStdString();
        EXPECT_GT(order.indexOf(box), order.indexOf(exerciser)) << stacking.toStdString();
    }
    EXPECT_EQ(box_.state(), QProcess::Running);
}

}  // namespace
