// The process fixture's QLXBox and QLXLnk beside it on a private X server: each program's
// output goes to a file shown when a case fails, and xdotool finds, moves and clicks their
// windows.
#pragma once

#include "tests/process/QLXBoxProcess.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

namespace lnkprocesstest {

struct DacWord {
    int code = 0;
    double volts = 0;
    int ig = -1;
    int id = -1;
};

inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(50);
    }
    return done();
}

class LnkDesk : public processtest::QLXBoxProcess {
protected:
    // tools: the programs the cases run besides the two of this tree (Xvfb among them); the
    // cases are skipped where one is not installed.
    explicit LnkDesk(QStringList tools) : tools_(std::move(tools)) {}

    void SetUp() override {
        for (const QString& tool : tools_)
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps.sh installs it)";
        xvfb_ = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(xvfb_->started());
        ASSERT_NO_FATAL_FAILURE(QLXBoxProcess::SetUp());
        extraEnv_.insert(QStringLiteral("DISPLAY"), xvfb_->display());
        extraEnv_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_ = environment();
    }

    void TearDown() override {
        End(lnk_);
        End(process_);
        if (HasFailure()) {
            for (const char* name : {"qlxbox.err", "qlxlnk.err"}) {
                QFile file(dir_.filePath(QLatin1String(name)));
                if (file.open(QIODevice::ReadOnly)) std::cerr << "--- " << name << "\n" << file.readAll().toStdString();
            }
            QFile log(logPath_);
            if (log.open(QIODevice::ReadOnly)) std::cerr << "--- sim.log\n" << log.readAll().right(4000).toStdString();
        }
        QLXBoxProcess::TearDown();
    }

    // A program still running must end on SIGTERM.
    static void End(QProcess& program) {
        if (program.state() == QProcess::NotRunning) return;
        program.terminate();
        if (!program.waitForFinished(10000)) {
            ADD_FAILURE() << program.program().toStdString() << " did not end on SIGTERM";
            program.kill();
            program.waitForFinished(3000);
        }
    }

    QString QLXBoxPath() const { return programDir_ + QStringLiteral("/QLXBox"); }

    void Start(QProcess& program, const QString& path, const char* outputFile) {
        program.setProcessEnvironment(env_);
        program.setWorkingDirectory(dir_.path());
        program.setStandardOutputFile(dir_.filePath(QLatin1String(outputFile)), QIODevice::Append);
        program.setStandardErrorFile(dir_.filePath(QLatin1String(outputFile)), QIODevice::Append);
        program.start(path, {});
        ASSERT_TRUE(program.waitForStarted(5000)) << path.toStdString();
    }

    // QLXBox with its main window shown and the stored settings sent at start-up.
    void StartQLXBox(QString& window) {
        ASSERT_NO_FATAL_FAILURE(Start(process_, QLXBoxPath(), "qlxbox.err"));
        window = FindWindow(QStringLiteral("QLXBox - Set Parameters"));
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(WaitFor([&] { return DacWords().size() >= 3; })) << "start-up sent no settings";
    }

    void StartQLXLnk(QString& window) {
        ASSERT_NO_FATAL_FAILURE(Start(lnk_, QStringLiteral(QLX_BIN_DIR "/QLXLnk"), "qlxlnk.err"));
        window = FindWindow(QStringLiteral("QLXLnk - Set Parameters"));
        ASSERT_FALSE(window.isEmpty());
    }

    // File > Enable DDE from the keyboard, once focus (windowfocus on a bare server,
    // windowactivate under a window manager) has given QLXLnk's window the keyboard.
    void EnableLink(const QString& window, const QString& focus) {
        Xdotool({focus, QStringLiteral("--sync"), window});
        Xdotool({QStringLiteral("key"), QStringLiteral("alt+f")});
        QThread::msleep(300);
        Xdotool({QStringLiteral("key"), QStringLiteral("n")});
        QThread::msleep(300);
    }

    std::vector<DacWord> DacWords() const {
        std::vector<DacWord> words;
        for (const QJsonObject& entry : dacWords())
            words.push_back({entry.value(QStringLiteral("code")).toInt(),
                             entry.value(QStringLiteral("volts")).toDouble(),
                             entry.value(QStringLiteral("ig")).toInt(-1), entry.value(QStringLiteral("id")).toInt(-1)});
        return words;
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

    // Both programs' windows open at the same place; one moved aside keeps a click meant
    // for the other off it.
    void MoveWindow(const QString& window, int x, int y) {
        Xdotool(
            {QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QString::number(x), QString::number(y)});
    }

    // Screen pixel of a point in twips of a parameter window's client area. The scale comes
    // from the window's own width (4470 twips), the client's top from its height (4695
    // twips, the menu bar above it).
    static QPoint ClientPoint(const QRect& window, double twipsX, double twipsY) {
        const double pixelsPerTwip = window.width() / 4470.0;
        const int menuHeight = window.height() - qRound(4695 * pixelsPerTwip);
        return {window.x() + qRound(twipsX * pixelsPerTwip), window.y() + menuHeight + qRound(twipsY * pixelsPerTwip)};
    }

private:
    // Before lnk_, so that the server outlives it.
    std::unique_ptr<testsupport::Xvfb> xvfb_;
    QStringList tools_;

protected:
    QProcessEnvironment env_;
    QProcess lnk_;
};

}  // namespace lnkprocesstest
