// The exerciser of the real QLXBox on a private X server, clicked with xdotool: what a run
// restores, saves and answers when a command or a stop comes while it sweeps.
#include "tests/process/QLXBoxProcess.h"
#include "tests/support/Xvfb.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <memory>
#include <set>

namespace {

constexpr int CodeOneVolt = 2448;  // 1.000 V
constexpr int SquareHigh = 4048;   // +5 V, a sample of Square and Triangle

// Where to click in the exerciser, in twips of its client area (frame at 120, 120).
const QPoint OptionAt[] = {{680, 607}, {680, 1087}, {680, 1567}, {680, 2047}};
const QPoint StartAt(1087, 2527);
const QPoint StopAt(2527, 2527);

// The converter words of the instrument's log, read on from where the last read ended:
// a run writes a few hundred thousand lines. A word whose write is followed by status
// polls came from the command road (its send waits for the queue to drain); the
// exerciser's own frames are written with no poll.
struct Word {
    int code = -1;
    bool drained = false;
};

class DacLog {
public:
    explicit DacLog(QString path) : path_(std::move(path)) {}

    const std::vector<Word>& words() {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset_)) return words_;
        const QByteArray text = file.readAll();
        const qsizetype end = text.lastIndexOf('\n') + 1;
        offset_ += end;
        for (const QByteArray& line : text.left(end).split('\n')) {
            if (line.startsWith(R"({"op":"dac")")) {
                words_.push_back({QJsonDocument::fromJson(line).object().value("code").toInt(-1), false});
                lastWasWord_ = true;
            } else if (line.startsWith(R"({"op":"getstatus")")) {
                if (lastWasWord_) words_.back().drained = true;
            } else if (!line.isEmpty()) {
                lastWasWord_ = false;
            }
        }
        return words_;
    }
    std::size_t size() { return words().size(); }
    int last() {
        const auto& all = words();
        return all.empty() ? -1 : all.back().code;
    }
    qint64 bytes() const { return QFileInfo(path_).size(); }

private:
    QString path_;
    qint64 offset_ = 0;
    std::vector<Word> words_;
    bool lastWasWord_ = false;
};

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QThread::msleep(25);
    }
    return done();
}

double VoltsOfAnswer(const QByteArray& answer) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VdVolts = (-?[0-9]+\\.[0-9]{3})")).match(QString::fromLatin1(answer));
    return m.hasMatch() ? m.captured(1).toDouble() : 1e9;
}

class ExerciserProcess : public processtest::QLXBoxProcess {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/deps.sh installs both)";
        QLXBoxProcess::SetUp();
        xvfb_ = std::make_unique<testsupport::Xvfb>();
        ASSERT_TRUE(xvfb_->started());
        extraEnv_.insert("QT_QPA_PLATFORM", "xcb");
        extraEnv_.insert("DISPLAY", xvfb_->display());
        extraEnv_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
        dac_ = std::make_unique<DacLog>(logPath_);
        // NoWait, and the exerciser open clear of the parameter window.
        QFile cfg(configPath());
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(
            "[WINDOWS]\r\nQLXTestF = 1, 1500, 9000\r\n[QLXBOX]\r\nVdVolts = -2.5\r\n[ADVISOR]\r\nDDE_Mode = 1\r\n");
    }

    // Starts QLXBox and waits for the frames of start-up: all three settings, each sent.
    void startAndSettle() {
        const std::size_t before = dac_->size();
        socket_.abort();
        start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitFor([&] { return dac_->size() >= before + 3; })) << "no start-up frames";
        ASSERT_TRUE(WaitFor([&] { return request("Busy?") == "Busy = 0\n"; }));
        startUpFrom_ = before;
    }

    QString xdotool(const QStringList& args) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", xvfb_->display());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), args);
        if (!tool.waitForFinished(10000)) {
            tool.kill();
            tool.waitForFinished(2000);
            ADD_FAILURE() << "xdotool hung: " << args.join(' ').toStdString();
            return {};
        }
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    QRect exerciserWindow() {
        QString id;
        WaitFor([&] {
            id = xdotool({"search", "--onlyvisible", "--name", "^QLXBox - Exercizer$"}).section('\n', 0, 0);
            return !id.isEmpty();
        });
        EXPECT_FALSE(id.isEmpty()) << "the exerciser is not shown";
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                               QRegularExpression::DotMatchesEverythingOption)
                .match(xdotool({"getwindowgeometry", id}));
        if (!m.hasMatch()) return {};
        return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
    }

    void click(QPoint twips) {
        const QRect window = exerciserWindow();
        const double perTwip = window.width() / 3615.0;
        xdotool({"mousemove", "--sync", QString::number(window.x() + qRound(twips.x() * perTwip)),
                 QString::number(window.y() + qRound(twips.y() * perTwip)), "click", "1"});
    }

    // Chooses the table, clicks Start and waits until two passes are out.
    void startRun(int table) {
        click(OptionAt[table]);
        const std::size_t before = dac_->size();
        click(StartAt);
        ASSERT_TRUE(WaitFor([&] { return dac_->size() >= before + 2000; })) << "the run did not start";
    }

    // A run ended, and the pump done with what the end sent: the instrument hears nothing more.
    void waitUntilQuiet() {
        qint64 seen = -1;
        ASSERT_TRUE(WaitFor([&] {
            const qint64 now = dac_->bytes();
            if (now == seen) return true;
            seen = now;
            QThread::msleep(700);
            return false;
        }));
    }

    QByteArray savedVolts() const {
        QFile cfg(configPath());
        if (!cfg.open(QIODevice::ReadOnly)) return "no file";
        for (const QByteArray& line : cfg.readAll().split('\n'))
            if (line.startsWith("VdVolts")) return line.trimmed();
        return "none";
    }

    // The frames that the last start-up sent.
    std::vector<int> startUpCodes() {
        std::vector<int> codes;
        const auto& all = dac_->words();
        for (std::size_t i = startUpFrom_; i < all.size(); ++i) codes.push_back(all[i].code);
        return codes;
    }

    std::unique_ptr<testsupport::Xvfb> xvfb_;
    std::unique_ptr<DacLog> dac_;
    std::size_t startUpFrom_ = 0;
};

struct CommandCase {
    const char* name;
    int table;
    bool bySignal;  // SIGTERM mid-run rather than Stop
};

class CommandDuringARun : public ExerciserProcess, public ::testing::WithParamInterface<CommandCase> {};

// A NoWait command taken between two passes is the user's setting: the pump sends it as it
// is, the run's end restores it, the file keeps it and the next start sends it. The pump
// handles a command at the next tick, which often comes a pass later, when a sample used
// to stand in the settings: that sample was sent, shown and, at the end, restored. The
// command goes a few times, so that each run meets that order.
TEST_P(CommandDuringARun, IsWhatThePumpSendsTheEndRestoresAndTheFileKeeps) {
    const CommandCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    ASSERT_NO_FATAL_FAILURE(startRun(c.table));
    const std::size_t firstCommand = dac_->size();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(request("VdVolts = 1"), "OK\n");
        // Busy is released by the tick that applied the command, between two passes.
        ASSERT_TRUE(WaitFor([&] { return request("Busy?") == "Busy = 0\n"; }));
        const std::size_t applied = dac_->size();
        ASSERT_TRUE(WaitFor([&] { return dac_->size() >= applied + 1000; })) << "the run did not go on";
    }
    if (c.bySignal) {
        EXPECT_EQ(stop(), 0);
    } else {
        click(StopAt);
        ASSERT_NO_FATAL_FAILURE(waitUntilQuiet());
        EXPECT_EQ(dac_->last(), CodeOneVolt) << "the box holds a sample after Stop";
        EXPECT_EQ(request("VdVolts?"), "VdVolts = 1.000\n");
        EXPECT_EQ(stop(), 0);
    }
    EXPECT_EQ(dac_->last(), CodeOneVolt) << "the box holds a sample at the end";
    const auto& words = dac_->words();
    std::size_t pumped = 0;
    for (std::size_t i = firstCommand; i < words.size(); ++i) {
        if (!words[i].drained) continue;
        ++pumped;
        EXPECT_EQ(words[i].code, CodeOneVolt) << "the command road sent a sample, word " << i;
    }
    EXPECT_GE(pumped, 6u);  // the five commands and the end
    EXPECT_EQ(savedVolts(), "VdVolts = 1.000");

    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    for (const int code : startUpCodes()) EXPECT_EQ(code, CodeOneVolt);
    EXPECT_EQ(stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(SquareAndTriangle, CommandDuringARun,
                         ::testing::Values(CommandCase{"SquareStop", 0, false}, CommandCase{"SquareSignal", 0, true},
                                           CommandCase{"TriangleStop", 2, false},
                                           CommandCase{"TriangleSignal", 2, true}),
                         [](const ::testing::TestParamInfo<CommandCase>& testCase) { return testCase.param.name; });

// A setting of more decimals than the read-out shows comes back whole after a run.
TEST_F(ExerciserProcess, AStoredValueOfThreeDecimalsSurvivesARun) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    EXPECT_EQ(request("VdVolts = 1.234"), "OK\n");
    ASSERT_TRUE(WaitFor([&] { return request("VdVolts?") == "VdVolts = 1.234\n"; }));
    ASSERT_NO_FATAL_FAILURE(startRun(0));
    click(StopAt);
    ASSERT_NO_FATAL_FAILURE(waitUntilQuiet());
    EXPECT_EQ(dac_->last(), 2542);  // 1.234 V; 1.23 V would be 2540
    EXPECT_EQ(request("VdVolts?"), "VdVolts = 1.234\n");
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(savedVolts(), "VdVolts = 1.234");
}

// The ramp's samples climb to +15 V, but the box takes only 12 code bits: a query during the
// run answers a voltage the box really holds, the one of a frame it was sent.
TEST_F(ExerciserProcess, AQueryDuringATrapezoidRunAnswersWhatTheBoxDecoded) {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    ASSERT_NO_FATAL_FAILURE(startRun(3));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const double volts = VoltsOfAnswer(request("VdVolts?"));
        EXPECT_GE(volts, -5.0);
        EXPECT_LE(volts, 5.0);
        std::set<double> decoded;
        for (const Word& word : dac_->words()) decoded.insert((word.code - 2048) * 0.0025);
        bool sent = false;
        for (const double v : decoded) sent = sent || std::abs(v - volts) < 5e-4;
        EXPECT_TRUE(sent) << volts << " V is no frame's";
        // Queries are answered between passes, after the ramp's last sample: code 3952.
        EXPECT_DOUBLE_EQ(volts, 4.76);
        EXPECT_DOUBLE_EQ(VoltsOfAnswer(request("State?")), volts);
    }
    click(StopAt);
    ASSERT_NO_FATAL_FAILURE(waitUntilQuiet());
    EXPECT_EQ(request("VdVolts?"), "VdVolts = -2.500\n");
    EXPECT_EQ(stop(), 0);
}

}  // namespace
