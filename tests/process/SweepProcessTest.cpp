// The I-V sweep in the real program on the virtual bench: the virtual instrument with its
// state file, qlxsim-meter with an n-channel transistor on the Id meter and its gate
// supply, and the sweep window driven by the keyboard on a private X server with openbox.
// A family of three curves, each point's frame before its reading, and the box put back
// after the sweep, after Stop, after the meter was killed and after SIGTERM, in the box
// and in the saved configuration; the points go to the exit file when not saved.
#include "tests/process/QLXBoxProcess.h"
#include "tests/support/Xvfb.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int UserCode = 2048 + 100;  // 0.25 V, the user's drain voltage

class SweepProcess : public processtest::QLXBoxProcess {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            GTEST_SKIP() << "Xvfb, xdotool or openbox is not installed (scripts/deps.sh installs them)";
        QLXBoxProcess::SetUp();
        xvfb_ = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(xvfb_->started());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DISPLAY", xvfb_->display());
        wm_.setProcessEnvironment(env_);
        wm_.start("openbox", {});
        ASSERT_TRUE(wm_.waitForStarted(5000));
        QDeadlineTimer deadline(10000);
        bool managing = false;
        while (!managing && !deadline.hasExpired()) {
            QProcess xprop;
            xprop.setProcessEnvironment(env_);
            xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
            managing = xprop.waitForFinished(2000) && xprop.readAllStandardOutput().contains("window id");
            if (!managing) QThread::msleep(50);
        }
        ASSERT_TRUE(managing) << "openbox did not take the screen";
        extraEnv_["DISPLAY"] = xvfb_->display();
        extraEnv_["QT_QPA_PLATFORM"] = "xcb";
        extraEnv_["QLXSIM_STATE"] = dir_.filePath("box.state");
    }

    void TearDown() override {
        QLXBoxProcess::TearDown();
        for (QProcess* p : {&meters_, &wm_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
        }
    }

    void startMeters() {
        meters_.setProgram(QStringLiteral(QLX_SIM_DIR "/qlxsim-meter"));
        meters_.setArguments({"--device", "nmos:vth=1.0,k=2e-4,lambda=0.02", "--state", dir_.filePath("box.state"),
                              "--log", logPath_, "--listen", "id", "--listen", "gate"});
        meters_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        meters_.start();
        QElapsedTimer clock;
        clock.start();
        while (addresses_.size() < 2 && clock.elapsed() < 10000) {
            if (!meters_.canReadLine()) meters_.waitForReadyRead(100);
            while (meters_.canReadLine()) {
                const QStringList parts = QString::fromUtf8(meters_.readLine()).trimmed().split(' ');
                if (parts.size() == 2) addresses_[parts[0]] = parts[1];
            }
        }
        ASSERT_EQ(addresses_.size(), 2u) << "qlxsim-meter did not start";
    }

    // QLXBox with the sweep window shown, a sweep from 0 to 2 V over three gate voltages.
    void startWithSweep(int settleMs) {
        startMeters();
        ASSERT_FALSE(HasFatalFailure());
        QFile cfg(configPath());
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(
            "[WINDOWS]\r\nIVSweepF = 1, 600, 600\r\n[QLXBOX]\r\nIgRange = 2\r\nIdRange = 1\r\nVdVolts = 0.250\r\n"
            "[ADVISOR]\r\nDDE_Mode = 0\r\n[METERS]\r\nId_Meter = " +
            addresses_.at("id").toUtf8() +
            "\r\nTimeout_ms = 1000\r\n[SWEEP]\r\nVd_Start = 0\r\nVd_Stop = 2\r\nVd_Step = 0.25\r\nSettle_ms = " +
            QByteArray::number(settleMs) + "\r\nAutorange = 1\r\nOuter_Address = " + addresses_.at("gate").toUtf8() +
            "\r\nOuter_Command = VOLT {value}\r\nOuter_Values = 2; 3; 4\r\nOuter_End = VOLT 0\r\n");
        cfg.close();
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForLogLine([](const QJsonObject& o) {
            return o.value("op").toString() == "dac" && o.value("code").toInt() == UserCode;
        }));
    }

    QString xdotool(const QStringList& args) {
        QProcess x;
        x.setProcessEnvironment(env_);
        x.start("xdotool", args);
        x.waitForFinished(10000);
        return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
    }

    // A key pressed in the sweep window, as its user presses it.
    void pressInSweepWindow(const QString& keys) {
        QString window;
        for (int i = 0; i < 200 && window.isEmpty(); ++i) {
            window = xdotool({"search", "--onlyvisible", "--name", "QLXBox - I-V Sweep"}).section('\n', 0, 0);
            if (window.isEmpty()) QThread::msleep(50);
        }
        ASSERT_FALSE(window.isEmpty()) << "the sweep window is not shown";
        xdotool({"windowactivate", "--sync", window});
        xdotool({"key", "--clearmodifiers", keys});
    }

    int reads() const {
        int n = 0;
        for (const QJsonObject& o : logLines()) n += o.value("op").toString() == "read";
        return n;
    }

    bool waitFor(const std::function<bool()>& done, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) QThread::msleep(20);
        return done();
    }

    bool busy() { return request("Busy?") == "Busy = 1\n"; }

    void expectBoxAsBefore() {
        EXPECT_EQ(request("State?"), "IgRange = 2; IdRange = 1; VdVolts = 0.250; Busy = 0\n");
        const std::vector<QJsonObject> words = dacWords();
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.back().value("code").toInt(), UserCode);
    }

    // The gate supply's voltage, asked over its own connection.
    double gateVolts() {
        const QStringList parts = addresses_.at("gate").split("::");
        QTcpSocket socket;
        socket.connectToHost(parts.value(1), static_cast<quint16>(parts.value(2).toUInt()));
        if (!socket.waitForConnected(3000)) return NAN;
        socket.write("VOLT?\n");
        QByteArray answer;
        while (!answer.endsWith('\n') && socket.waitForReadyRead(3000)) answer += socket.readAll();
        return answer.trimmed().toDouble();
    }

    // SIGTERM, and what QLXBox left: the configuration and the exit file's CSV.
    QStringList stopAndReadExitFile() {
        EXPECT_EQ(stop(), 0);
        QFile cfg(configPath());
        EXPECT_TRUE(cfg.open(QIODevice::ReadOnly));
        const QByteArray saved = cfg.readAll();
        EXPECT_TRUE(saved.contains("\r\nIgRange = 2\r\nIdRange = 1\r\nVdVolts = 0.250\r\n")) << saved.toStdString();
        const QDir sweeps(dir_.filePath("state/QLXBox/sweeps"));
        const QStringList files = sweeps.entryList({"*.csv"}, QDir::Files);
        EXPECT_EQ(files.size(), 1) << "one exit file";
        if (files.isEmpty()) return {};
        QFile file(sweeps.filePath(files.front()));
        EXPECT_EQ(file.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFileDevice::Permissions());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static QStringList Rows(const QStringList& lines) {
        QStringList rows;
        for (const QString& line : lines)
            if (!line.startsWith('#') && !line.startsWith("point,")) rows << line;
        return rows;
    }

    std::unique_ptr<testsupport::Xvfb> xvfb_;
    QProcessEnvironment env_;
    QProcess wm_;
    QProcess meters_;
    std::map<QString, QString> addresses_;
};

TEST_F(SweepProcess, FamilyOfThreeCurvesFromTheKeyboardEachFrameBeforeItsReading) {
    startWithSweep(5);
    ASSERT_FALSE(HasFatalFailure());
    pressInSweepWindow("alt+s");
    ASSERT_TRUE(waitFor([&] { return reads() > 0; })) << "the sweep did not start";
    ASSERT_TRUE(waitFor([&] { return !busy(); })) << "the sweep did not end";
    expectBoxAsBefore();
    EXPECT_EQ(gateVolts(), 0.0) << "the end command";

    // Every reading saw the frame of a point of the sweep, and every point's reading came
    // after its own word was latched.
    std::vector<int> codes;
    int lastCode = -1;
    for (const QJsonObject& o : logLines()) {
        if (o.value("op").toString() == "dac") lastCode = o.value("code").toInt();
        if (o.value("op").toString() != "read") continue;
        EXPECT_EQ(o.value("code").toInt(), lastCode);
        if (codes.empty() || codes.back() != lastCode) codes.push_back(lastCode);
    }

    const QStringList lines = stopAndReadExitFile();
    const QStringList rows = Rows(lines);
    ASSERT_EQ(rows.size(), 27) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("# ended: finished")) << lines.join('\n').toStdString();
    std::map<double, std::vector<double>> curves;  // by gate voltage: Id at each point
    std::vector<int> rowCodes;                     // the converter code of each row's point
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(',');
        ASSERT_EQ(cells.size(), 15) << rows[i].toStdString();
        EXPECT_EQ(cells[0].toInt(), i + 1);
        const double vdSet = cells[2].toDouble();
        EXPECT_DOUBLE_EQ(vdSet, 0.25 * (i % 9));
        rowCodes.push_back(2048 + static_cast<int>(std::lround(vdSet / 0.0025)));
        EXPECT_EQ(cells[12], "0") << "over range at " << rows[i].toStdString();
        curves[cells[14].toDouble()].push_back(cells[4].toDouble());
    }
    // The rows are the points read, in the order they were read, each on its own frame.
    EXPECT_EQ(rowCodes, codes);
    ASSERT_EQ(curves.size(), 3u);
    // At every Vd above 0 the curves are ordered by gate voltage.
    for (std::size_t point = 1; point < 9; ++point) {
        EXPECT_LT(curves[2][point], curves[3][point]) << point;
        EXPECT_LT(curves[3][point], curves[4][point]) << point;
    }
    // The transistor's own numbers at 4 V on the gate and 2 V on the drain, still in the
    // linear region: k ((Vgs - Vth) Vds - Vds^2 / 2) (1 + lambda Vds).
    const double expected = 2e-4 * (3.0 * 2 - 2.0 * 2 / 2) * 1.04;
    EXPECT_NEAR(curves[4][8], expected, expected * 0.02);
}

TEST_F(SweepProcess, StopFromTheKeyboardPutsTheBoxBack) {
    startWithSweep(150);
    ASSERT_FALSE(HasFatalFailure());
    pressInSweepWindow("alt+s");
    ASSERT_TRUE(waitFor([&] { return reads() >= 3; }));
    EXPECT_TRUE(busy());
    EXPECT_EQ(request("VdVolts = 1"), "OK\n") << "answered, and dropped";
    // A script's reading is answered meanwhile, on the sweep's ranges.
    const QByteArray reading = request("Measure?");
    EXPECT_TRUE(reading.startsWith("Id = ")) << reading.toStdString();
    EXPECT_TRUE(reading.contains("; Over = 0")) << reading.toStdString();
    pressInSweepWindow("alt+p");
    ASSERT_TRUE(waitFor([&] { return !busy(); })) << "Stop did not end the sweep";
    expectBoxAsBefore();
    EXPECT_EQ(gateVolts(), 0.0);
    const QStringList lines = stopAndReadExitFile();
    EXPECT_TRUE(lines.contains("# ended: stopped")) << lines.join('\n').toStdString();
    EXPECT_LT(Rows(lines).size(), 27);
}

TEST_F(SweepProcess, AMeterKilledMidSweepPutsTheBoxBack) {
    startWithSweep(150);
    ASSERT_FALSE(HasFatalFailure());
    pressInSweepWindow("alt+s");
    ASSERT_TRUE(waitFor([&] { return reads() >= 3; }));
    meters_.kill();
    meters_.waitForFinished(5000);
    ASSERT_TRUE(waitFor([&] { return !busy(); })) << "the sweep did not end on the meter's loss";
    expectBoxAsBefore();
    const QStringList lines = stopAndReadExitFile();
    bool failed = false;
    for (const QString& line : lines) failed = failed || line.startsWith("# ended: failed: " + addresses_.at("id"));
    EXPECT_TRUE(failed) << lines.join('\n').toStdString();
}

TEST_F(SweepProcess, SigtermMidSweepPutsTheBoxBackAndSavesThePoints) {
    startWithSweep(150);
    ASSERT_FALSE(HasFatalFailure());
    pressInSweepWindow("alt+s");
    ASSERT_TRUE(waitFor([&] { return reads() >= 6; }));
    const QStringList lines = stopAndReadExitFile();
    // The box took the user's settings again before the program ended.
    const std::vector<QJsonObject> words = dacWords();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back().value("code").toInt(), UserCode);
    EXPECT_EQ(gateVolts(), 0.0) << "the end command went out before the program ended";
    EXPECT_TRUE(lines.contains("# ended: ended by closing QLXBox")) << lines.join('\n').toStdString();
    EXPECT_GE(Rows(lines).size(), 1);
}

}  // namespace
