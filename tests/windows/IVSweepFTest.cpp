// The I-V sweep window on the command road with the recording D2XX fake and a meter that
// models a 10 kOhm resistor on what the box was last sent: the points, the frames before
// their readings, the progress bar and the plot model, the CSV, the box put back, the
// refusals while a sweep holds the box, and the file written at exit.
#include "qlxbox/windows/IVSweepF.h"

#include "qlxbox/commands/BoxRunsM.h"
#include "qlxbox/commands/QueryM.h"
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SweepSetup.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/measure/MeasureM.h"
#include "qlxbox/windows/QLXTestF.h"
#include "tests/support/CommandRoad.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::measure;
using namespace qlxbox::windows;

namespace {

// A meter on the Id amplifier's output with a resistor on the box: it reads what the box
// was last sent, as a real meter reads the real box.
class ResistorMeter final : public platform::Meter {
public:
    // Both references belong to the fixture, which drops the meter before them. The meter reads
    // the fake's recorded writes, and the fixture reads back the event list.
    ResistorMeter(testsupport::FakeD2xx& fake, std::vector<std::string>& events) : fake_(fake), events_(events) {}

    const std::string& address() const override { return address_; }
    const std::string& identity() const override { return identity_; }
    void connect(platform::MeterCallback done) override { Answer(std::move(done), identity_); }
    void send(const std::string&, platform::MeterCallback done) override { Answer(std::move(done), ""); }
    // Works out the answer from the last frame sent, not from gSettings, so a reading taken before
    // its frame went out would show the previous point's voltage and fail the current check.
    void query(const std::string&, platform::MeterCallback done) override {
        // Counted before the failure test, so the first query is number 1 and failAt = 3 fails the
        // third.
        ++queries;
        // The sweep test cuts off the words "read after " and parses the number behind them, so
        // this wording and that parser must change together.
        events_.push_back("read after " + std::to_string(fake_.writes().size()) + " writes");
        const FrameSettings sent = LastSentSettings();
        if (failAt && queries == *failAt) {
            platform::MeterAnswer a;
            a.error = address_ + ": no answer within 2000 ms";
            // The failure is posted through the event loop like a good answer, so the callback
            // does not run inside query() while the caller is still setting up its wait.
            return QTimer::singleShot(0, [done = std::move(done), a] { done(a); });
        }
        // Current through 10 kOhm, turned into the amplifier's output voltage. At 1 V the current
        // is 1e-4 A, and on Id range 1 (100 µA/V) the meter reads 1.0 V.
        double volts = sent.VdVolts / 10000.0 / AmperesPerVolt(Amplifier::Id, sent.IdRange);
        // 9.9e37 is the number SCPI meters return for an overload. The voltage is compared with a
        // small tolerance because it has been through floating-point conversion.
        if (overAt && std::fabs(sent.VdVolts - *overAt) < 1e-9) volts = 9.9e37;
        char text[40];
        std::snprintf(text, sizeof text, "%+.8E", volts);
        Answer(std::move(done), text);
    }

    // The public fields are the test's controls. Both optionals are empty at first, so the plain
    // meter neither fails nor overloads.
    int queries = 0;
    // Matched by equality, so one query fails and later ones would be answered again.
    std::optional<int> failAt;
    std::optional<double> overAt;

private:
    // Posts a good answer with a zero timer. The answer is copied into the lambda, so it outlives
    // this call, and the sweep advances while the event loop turns.
    void Answer(platform::MeterCallback done, std::string text) {
        platform::MeterAnswer a;
        a.ok = true;
        a.text = std::move(text);
        QTimer::singleShot(0, [done = std::move(done), a] { done(a); });
    }

    testsupport::FakeD2xx& fake_;
    std::vector<std::string>& events_;
    // The CSV header test and the meter failure test spell out this address, and the CSV test the
    // identity as well, so a change here must be made there too.
    std::string address_ = "TCPIP::127.0.0.1::5025::SOCKET";
    std::string identity_ = "QLX,VirtualMeter,0,1.0";
};

class IVSweepFTest : public testsupport::CommandRoad {
protected:
    // Leaves a box at 0.25 V on Id range 1 and Ig range 2, an idle command gate, and a sweep from
    // -1 V to 1 V in steps of 0.5 V, which makes five points: -1, -0.5, 0, 0.5 and 1.
    void SetUp() override {
        CommandRoad::SetUp();
        ASSERT_TRUE(state_.isValid());
        // The file written at exit goes below this folder, so the variable must point into the
        // temporary directory before a test calls EndForExit.
        setenv("XDG_STATE_HOME", state_.path().toLocal8Bit().constData(), 1);
        gRuns = {};
        gSweepSetup = {};
        gSweepSetup.VdStart = -1;
        gSweepSetup.VdStop = 1;
        gSweepSetup.VdStep = 0.5;
        gSweepSetup.SettleMs = 0;
        gSweepSetup.Autorange = true;
        // These three values differ from what the sweep's end point leaves in the voltage, and
        // ExpectBoxAsBefore repeats them as literals; keep the two in step.
        gSettings.VdVolts = 0.25;
        gSettings.IdRange = 1;
        gSettings.IgRange = 2;
        ApplyParameter(ParameterCode::VdVolts);
        // The bar's move submitted the voltage as the user's: let the pump take it.
        CommandPumpTick();
        // A gate still busy from the submitted voltage would make the later checks of the gate and
        // of Busy? meaningless.
        ASSERT_EQ(gGate.Busy, False);
        meter_ = std::make_shared<ResistorMeter>(fake, events_);
        // Supplies an Id meter and leaves Ig unset, which is why the Ig cells in the CSV are NaN.
        // The lambda holds this fixture's address in a global, so TearDown has to clear it.
        gSweepMeters = [this] {
            SweepMeters m;
            m.Id = meter_;
            m.Settings.timeoutMs = 2000;
            return m;
        };
        window_ = static_cast<IVSweepF*>(&LoadIVSweepF());
    }

    void TearDown() override {
        // The windows go first, while the meter, the fake and the globals they work with still
        // exist. Deleting a null pointer does nothing, so tests that did not load the exerciser
        // pass here as well.
        delete gWindows.Sweep.data();
        delete gWindows.Test.data();
        gSweepMeters = nullptr;
        gRuns = {};
        unsetenv("XDG_STATE_HOME");
        CommandRoad::TearDown();
    }

    // Turns the event loop until the engine stops, because the meter's answers arrive as posted
    // events. The 20 s limit turns a hung sweep into a failure. The ASSERT leaves this helper but
    // not the calling test, so checks after the call still run.
    void RunToEnd() {
        QElapsedTimer clock;
        clock.start();
        while (window_->Engine().Running() && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(window_->Engine().Running()) << "the sweep did not end";
    }

    // The box as the last frame it got left it.
    testsupport::DecodedFrame LastFrame() const { return testsupport::DecodeFrame(fake.writes().back()); }

    // Checks the restore in four places that could disagree: the settings record, the last frame
    // on the wire, the gate with its run flag, and the main window's text box. A restore that
    // changed the record but sent no frame would fail on the frame.
    void ExpectBoxAsBefore() {
        EXPECT_EQ(gSettings.VdVolts, 0.25);
        EXPECT_EQ(gSettings.IdRange, 1);
        EXPECT_EQ(gSettings.IgRange, 2);
        const testsupport::DecodedFrame last = LastFrame();
        EXPECT_EQ(last.id, 1);
        EXPECT_EQ(last.ig, 2);
        ASSERT_TRUE(last.code.has_value());
        // The converter has 400 codes per volt around 2048 for 0 V, so 0.25 V is 100 codes above
        // the middle.
        EXPECT_EQ(*last.code, 2048 + 100);  // 0.25 V
        EXPECT_EQ(gGate.Busy, False);
        EXPECT_FALSE(gRuns.Sweep);
        EXPECT_EQ(window->VdVolts->text(), QStringLiteral("0.25"));
    }

    // Removed with its contents when the fixture is destroyed, so CSV files, pictures and exit
    // files need no clean-up of their own.
    QTemporaryDir state_;
    std::vector<std::string> events_;
    std::shared_ptr<ResistorMeter> meter_;
    // Not an owner: TearDown deletes the window through gWindows.
    IVSweepF* window_ = nullptr;
};

TEST_F(IVSweepFTest, SweepShowsEveryPointAndPutsTheBoxBack) {
    // Counted after SetUp has sent its own frames, so a larger count belongs to the sweep.
    const std::size_t before = fake.writes().size();
    window_->StartBtn_Click();
    ASSERT_TRUE(window_->Engine().Running()) << window_->StatusLine->text().toStdString();
    EXPECT_EQ(AnswerQuery(QStringLiteral("Busy?")), QStringLiteral("Busy = 1"));
    RunToEnd();
    EXPECT_EQ(window_->Engine().End(), SweepEnd::Finished) << window_->Engine().Error();
    const auto& points = window_->Engine().Points();
    // Stops here if the count is wrong, because the loops below index five points directly.
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(window_->Progress->maximum(), 5);
    EXPECT_EQ(window_->Progress->value(), 5);
    EXPECT_TRUE(window_->StatusLine->text().startsWith(QStringLiteral("Finished: 5 of 5 points")))
        << window_->StatusLine->text().toStdString();

    // Every point's frame reached the box before its reading was taken: the reads come
    // after one more write each (auto-ranging may add its own).
    std::size_t writesSeen = before;
    for (const SweepPoint& p : points) {
        ASSERT_TRUE(p.Reading.id.valid());
        EXPECT_NEAR(p.Reading.id.amperes, p.VdSet / 10000.0, 1e-9);
        // 0.0025 V is one converter step (1 V / 400), the most the voltage on the wire may differ
        // from the one asked for.
        EXPECT_NEAR(p.VdWire, p.VdSet, 0.0025);
    }
    for (const std::string& e : events_) {
        // std::stoul stops at the blank after the digits, so "read after 12 writes" gives 12.
        const std::size_t n = std::stoul(e.substr(std::string("read after ").size()));
        EXPECT_GT(n, before);
        EXPECT_GE(n, writesSeen);
        writesSeen = n;
    }

    // The plot model holds the same points, one curve, no marks.
    const SweepPlotModel& model = window_->Plot->Model();
    ASSERT_EQ(model.curves.size(), 1u);
    ASSERT_EQ(model.curves[0].id.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(model.curves[0].id[i].kind, PlotMarkKind::Value);
        // Compared without tolerance: the plot has to carry the engine's own numbers, not rounded
        // copies.
        EXPECT_EQ(model.curves[0].id[i].x, points[i].VdSet);
        EXPECT_EQ(model.curves[0].id[i].y, points[i].Reading.id.amperes);
    }
    // The currents at -1 V and 1 V are -1e-4 A and 1e-4 A, so the axis must reach at least that
    // far both ways.
    EXPECT_LE(model.y.min, -1e-4);
    EXPECT_GE(model.y.max, 1e-4);
    ExpectBoxAsBefore();
    // The record the configuration saves holds the user's voltage, never a point's.
    EXPECT_FALSE(window_->DataSaved());
}

TEST_F(IVSweepFTest, CsvHoldsThePointsRowForRowWithAPointWhateverTheLocale) {
    const QLocale previous;
    // German writes a decimal comma, which in a comma-separated file would split a number into two
    // cells. The default locale is process-wide, so it is put back below; nothing in between
    // returns from the test early.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    window_->StartBtn_Click();
    RunToEnd();
    const QString path = state_.path() + QStringLiteral("/points.csv");
    // An empty string means the file was written; otherwise the string is the error text.
    EXPECT_EQ(window_->SaveDataTo(path), QString());
    EXPECT_TRUE(window_->DataSaved());
    QLocale::setDefault(previous);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The final newline would otherwise give an empty last entry and upset the row count.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList rows;
    bool sawMeter = false;
    for (const QString& line : lines) {
        // Lines starting with # are the description above the table. What remains is the column
        // line followed by one row per point, six rows for five points.
        if (line.startsWith(QLatin1Char('#'))) {
            sawMeter = sawMeter || line == QStringLiteral(
                                               "# Id meter: TCPIP::127.0.0.1::5025::SOCKET; *IDN? "
                                               "QLX,VirtualMeter,0,1.0");
            continue;
        }
        rows << line;
    }
    EXPECT_TRUE(sawMeter) << lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], QString::fromLatin1(SweepCsvColumns));
    const auto& points = window_->Engine().Points();
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Row 0 holds the column names, so point i is in row i + 1. split() keeps empty parts by
        // default, so the empty outer value at the end still counts as the fifteenth cell.
        const QStringList cells = rows[static_cast<int>(i) + 1].split(QLatin1Char(','));
        ASSERT_EQ(cells.size(), 15);
        EXPECT_EQ(cells[0].toInt(), points[i].Index);
        // Read back with the C locale and compared exactly, so the set voltage must survive the
        // trip through text without loss.
        EXPECT_EQ(QLocale::c().toDouble(cells[2]), points[i].VdSet);
        EXPECT_NEAR(QLocale::c().toDouble(cells[4]), points[i].Reading.id.amperes, 1e-9);
        EXPECT_EQ(cells[8].toInt(), points[i].Reading.id.range);
        EXPECT_EQ(cells[11], QStringLiteral("NaN")) << "no Ig meter";
        EXPECT_EQ(cells[14], QString()) << "no outer value";
    }
}

TEST_F(IVSweepFTest, OverRangeIsAMarkAtTheEdgeAndNaNInTheFile) {
    // With auto-ranging on, an overload could lead to a range change and further readings; off,
    // the overload itself becomes the point's result.
    window_->Autorange->setChecked(false);
    window_->StartBtn_Click();
    // Early enough although the sweep has started: 0.5 V is the fourth point, and the answers
    // before it need the event loop, which first turns in RunToEnd.
    meter_->overAt = 0.5;
    RunToEnd();
    const auto& points = window_->Engine().Points();
    ASSERT_EQ(points.size(), 5u);
    // Index 3 is -1 + 3 * 0.5 = 0.5 V, the voltage overAt names.
    EXPECT_TRUE(points[3].Reading.id.over);
    const SweepPlotModel& model = window_->Plot->Model();
    EXPECT_EQ(model.curves[0].id[3].kind, PlotMarkKind::OverTop);
    // An over-range point has no current to plot, so its mark sits exactly on the upper edge of
    // the axis.
    EXPECT_EQ(model.curves[0].id[3].y, model.y.max);
    const std::string row = SweepCsvRow(points[3]);
    EXPECT_NE(row.find(",NaN,NaN,"), std::string::npos) << row;
    // The last comma is followed by nothing because the outer value is empty in a sweep without an
    // outer list.
    EXPECT_EQ(row.substr(row.size() - 5), ",1,0,") << row;
}

// The attempts are made from inside OnPoint, the one moment when the test has control while the
// sweep still holds the box. One comes as an endpoint command, the other as a click in the main
// window.
TEST_F(IVSweepFTest, CommandsFromElsewhereAreDroppedAndTheWindowShowsWhatTheBoxHolds) {
    window_->StartBtn_Click();
    ASSERT_TRUE(window_->Engine().Running());
    bool tried = false;
    window_->Engine().OnPoint = [&](const SweepPoint& p) {
        // Acts once, at the second point. The flag also proves afterwards that the callback ran;
        // without it the checks inside could be skipped unnoticed.
        if (p.Index != 2 || tried) return;
        tried = true;
        // Taken before the attempts. These are the sweep's values for the moment, not the user's
        // 0.25 V, and the window has to agree with them after both refusals.
        const BoxSetting held{gSettings.IgRange, gSettings.IdRange, gSettings.VdVolts};
        SubmitParameterCommand(QStringLiteral("VdVolts = 3"), {CommandSource::Endpoint, 0});
        window->IgRange[0]->click();
        EXPECT_EQ(gSettings.VdVolts, held.VdVolts);
        EXPECT_EQ(gSettings.IgRange, held.IgRange);
        // A clicked radio button checks itself, so the window has to move the mark back to the
        // range the box still has.
        EXPECT_TRUE(window->IgRange[static_cast<std::size_t>(held.IgRange)]->isChecked());
        EXPECT_EQ(window->VdVolts->text(), FormatFixed(held.VdVolts, 2));
        EXPECT_EQ(AnswerQuery(QStringLiteral("Busy?")), QStringLiteral("Busy = 1"));
        // A query is still answered, from what the box holds.
        EXPECT_EQ(AnswerQuery(QStringLiteral("VdVolts?")), QStringLiteral("VdVolts = ") + FormatFixed(p.VdSet, 3));
    };
    RunToEnd();
    EXPECT_TRUE(tried);
    EXPECT_EQ(window_->Engine().End(), SweepEnd::Finished);
    ExpectBoxAsBefore();
    EXPECT_EQ(AnswerQuery(QStringLiteral("Busy?")), QStringLiteral("Busy = 0"));
}

// Runs a second Measurement over the same meter while the sweep is under way. It asks for
// auto-ranging, the sweep does not, so any range change could come only from the outside reading.
TEST_F(IVSweepFTest, AReadingFromElsewhereReadsOnTheSweepsRangesWithoutWaitingOrRanging) {
    window_->Autorange->setChecked(false);
    qlxbox::measure::CommandRoad road;
    Measurement elsewhere(road);
    MeasureSettings settings;
    settings.settleMs = 0;
    settings.timeoutMs = 2000;
    settings.autorange = true;
    elsewhere.SetSettings(settings);
    // No Ig meter is given although both currents are asked for below; the reading must still
    // succeed with Id alone.
    elsewhere.SetMeters(meter_, nullptr);
    std::optional<MeasureResult> result;
    window_->Engine().OnPoint = [&](const SweepPoint& p) {
        // At 0 V a free reading would go one finer; the sweep's range 1 must stay.
        if (p.Index == 2) elsewhere.Measure(MeasureWhat::Both, [&](const MeasureResult& r) { result = r; });
    };
    window_->StartBtn_Click();
    RunToEnd();
    // The outside reading ends through the event loop as well, so it is complete only because
    // RunToEnd kept turning it.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << result->error;
    EXPECT_EQ(result->id.range, 1);
    EXPECT_EQ(result->id.rangeChanges, 0);
    EXPECT_EQ(window_->Engine().End(), SweepEnd::Finished);
    // Seen from the sweep's side: the points after the outside reading are still on range 1.
    for (const SweepPoint& p : window_->Engine().Points()) EXPECT_EQ(p.Reading.id.range, 1);
    ExpectBoxAsBefore();
}

TEST_F(IVSweepFTest, TheExerciserAndASweepRefuseEachOther) {
    auto* exerciser = static_cast<QLXTestF*>(&LoadQLXTestF());
    // The exerciser during a sweep.
    window_->StartBtn_Click();
    ASSERT_TRUE(window_->Engine().Running());
    // Counted after the sweep has started, so its opening frames do not look like the exerciser's.
    const std::size_t writes = fake.writes().size();
    // The reply is laid ready before the click, since the refusal is shown in a message box during
    // it.
    boxes.answer(platform::MsgAnswer::Ok);
    exerciser->StartBtn_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("The exerciser is not started: a sweep is running."));
    EXPECT_EQ(fake.writes().size(), writes) << "no exerciser frame";
    RunToEnd();
    ExpectBoxAsBefore();

    // A sweep during the exerciser: Start is clicked between two passes.
    boxes.answer(platform::MsgAnswer::Ok);
    // Posted beforehand because the exerciser's Start returns only when its run is over; the timer
    // fires from the event loop turning inside that call.
    QTimer::singleShot(0, [&] {
        window_->StartBtn_Click();
        // Ends the exerciser from the same callback. Without it Start below would go on running
        // and the test would not reach its checks.
        exerciser->StopBtn_Click();
    });
    exerciser->StartBtn_Click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, QStringLiteral("The sweep is not started: the exerciser is running."));
    EXPECT_FALSE(window_->Engine().Running());
    EXPECT_FALSE(gRuns.Exerciser);
}

TEST_F(IVSweepFTest, MeterFailureNamesTheMeterAndPutsTheBoxBack) {
    // Without auto-ranging a point takes one query, so the third query belongs to the third point
    // and two complete points remain.
    window_->Autorange->setChecked(false);
    meter_->failAt = 3;
    window_->StartBtn_Click();
    RunToEnd();
    EXPECT_EQ(window_->Engine().End(), SweepEnd::Failed);
    // A failure in mid-sweep arrives as a notification, whereas a refused start is kept in
    // boxes.shown.
    ASSERT_EQ(boxes.notified.size(), 1u);
    EXPECT_NE(
        boxes.notified[0].text.indexOf(QStringLiteral("TCPIP::127.0.0.1::5025::SOCKET: no answer within 2000 ms")), -1)
        << boxes.notified[0].text.toStdString();
    EXPECT_EQ(window_->Engine().Points().size(), 2u) << "the points before stay";
    ExpectBoxAsBefore();
}

TEST_F(IVSweepFTest, StopEndsAfterThePointUnderWay) {
    window_->Engine().OnPoint = [&](const SweepPoint& p) {
        // Stop is pressed while the second point is being reported. That point is kept, and the
        // third is not recorded.
        if (p.Index == 2) window_->StopBtn_Click();
    };
    window_->StartBtn_Click();
    RunToEnd();
    EXPECT_EQ(window_->Engine().End(), SweepEnd::Stopped);
    EXPECT_EQ(window_->Engine().Points().size(), 2u);
    ExpectBoxAsBefore();
}

// Calls EndForExit from inside the point callback, so the engine is ended while one of its own
// calls is still on the stack.
TEST_F(IVSweepFTest, ClosingMidSweepRestoresAndWritesThePointsToAPrivateFile) {
    window_->Engine().OnPoint = [&](const SweepPoint& p) {
        if (p.Index != 3) return;
        const QString path = window_->EndForExit();
        // An ASSERT in this lambda leaves the lambda, not the test; the checks after RunToEnd are
        // made either way.
        ASSERT_FALSE(path.isEmpty()) << window_->StatusLine->text().toStdString();
        EXPECT_TRUE(path.startsWith(state_.path() + QStringLiteral("/QLXBox/sweeps/")));
        EXPECT_NE(window_->StatusLine->text().indexOf(path), -1);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits from st_mode. 0600 and, for the folder, 0700 leave the
        // measured data readable to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(state_.path() + QStringLiteral("/QLXBox/sweeps")).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_NE(text.indexOf(QStringLiteral("# ended: ended by closing QLXBox")), -1) << text.toStdString();
        // Newlines minus # signs gives the lines that are not description: one column line and
        // three points make 4. This holds as long as each description line contains exactly one #.
        EXPECT_EQ(text.count(QLatin1Char('\n')) - text.count(QStringLiteral("#")), 4) << "columns and three points";
    };
    window_->StartBtn_Click();
    RunToEnd();
    EXPECT_EQ(window_->Engine().End(), SweepEnd::Closed);
    ExpectBoxAsBefore();
    EXPECT_TRUE(window_->DataSaved());
    // The points are already in a file, so a second call has nothing to write and returns an empty
    // path.
    EXPECT_EQ(window_->EndForExit(), QString()) << "saved once";
}

TEST_F(IVSweepFTest, ExitFileRefusesAFolderOthersMayWriteIn) {
    window_->StartBtn_Click();
    RunToEnd();
    const QString folder = state_.path() + QStringLiteral("/QLXBox/sweeps");
    ASSERT_TRUE(QDir().mkpath(folder));
    // chmod sets the mode as given, whereas the mode from mkpath depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // An empty path means that no file was written; the reason goes to the status line.
    EXPECT_EQ(window_->EndForExit(), QString());
    EXPECT_NE(window_->StatusLine->text().indexOf(QStringLiteral("may be written by group or others")), -1)
        << window_->StatusLine->text().toStdString();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    // The points must still count as unsaved after a refusal, or they could be dropped without
    // notice.
    EXPECT_FALSE(window_->DataSaved());
}

// A sweeps folder that another user owns could be emptied or watched by them: refused,
// and nothing is written in it.
TEST_F(IVSweepFTest, ExitFileRefusesAFolderOfAnotherUser) {
    // chown to another account needs root. Elsewhere the test is skipped rather than passed
    // without checking anything.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    testsupport::Account other;
    ASSERT_TRUE(testsupport::UnprivilegedAccount(&other));
    window_->StartBtn_Click();
    RunToEnd();
    const QString folder = state_.path() + QStringLiteral("/QLXBox/sweeps");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Private permissions rule out the group-or-others refusal, so the owner is the one thing
    // wrong. Root could write into this folder regardless, so the refusal has to come from the
    // program's own check.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), other.uid, other.gid), 0);
    EXPECT_EQ(window_->EndForExit(), QString());
    EXPECT_NE(window_->StatusLine->text().indexOf(folder), -1) << window_->StatusLine->text().toStdString();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(window_->DataSaved());
}

// Tries three causes of refusal in turn against one count of writes taken at the start, so a frame
// sent by any of the three clicks would show.
TEST_F(IVSweepFTest, RefusedStartChangesNothing) {
    gSweepMeters = nullptr;
    const std::size_t writes = fake.writes().size();
    boxes.answer(platform::MsgAnswer::Ok);
    window_->StartBtn_Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("The sweep is not started: no meter is configured."));
    EXPECT_EQ(fake.writes().size(), writes);
    EXPECT_EQ(gGate.Busy, False);

    // The meter factory is still null here, so the message about the numbers also shows that the
    // outer list is checked before the meters.
    window_->OuterValues->setText(QStringLiteral("2; x"));
    boxes.answer(platform::MsgAnswer::Ok);
    window_->StartBtn_Click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_NE(boxes.shown[1].text.indexOf(QStringLiteral("are not numbers")), -1);

    // A sweep that would go beyond the drain-voltage limit is not started at all.
    window_->OuterValues->clear();
    // The meter is back, which leaves the voltage limit as the only reason to refuse.
    gSweepMeters = [this] {
        SweepMeters m;
        m.Id = meter_;
        return m;
    };
    const Protection protection = gProtection;
    // The sweep reaches 1 V in both directions, beyond 0.5 V. The old protection is put back right
    // after the click, before an ASSERT could leave the test with the limit changed.
    gProtection.VdLimit = 0.5;
    boxes.answer(platform::MsgAnswer::Ok);
    window_->StartBtn_Click();
    gProtection = protection;
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(
        boxes.shown[2].text,
        QStringLiteral("The sweep is not started: the sweep from -1 V to 1 V goes beyond the drain-voltage limit."));
    EXPECT_EQ(fake.writes().size(), writes);
    EXPECT_EQ(meter_->queries, 0);
}

TEST_F(IVSweepFTest, EveryAcceleratorLetterOfTheWindowIsItsOwn) {
    QSet<QChar> letters;
    // Takes the character after the first & as the accelerator, so "E&xit" gives X. Upper case
    // makes s and S collide, as they do on the keyboard.
    const auto take = [&](const QString& text) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        // Skips texts without an & and those ending in one, where at(amp + 1) would be out of
        // range.
        if (amp < 0 || amp + 1 >= text.size()) return;
        const QChar letter = text.at(amp + 1).toUpper();
        EXPECT_FALSE(letters.contains(letter)) << text.toStdString();
        letters.insert(letter);
    };
    for (const QAbstractButton* b : window_->findChildren<QAbstractButton*>()) take(b->text());
    for (const QLabel* l : window_->findChildren<QLabel*>()) {
        take(l->text());
        if (l->text().contains(QLatin1Char('&'))) {
            // Qt gives a label's accelerator an effect only through its buddy, the widget that
            // receives the focus.
            EXPECT_NE(l->buddy(), nullptr) << l->text().toStdString();
        }
    }
    // Guards against an empty pass: if no widgets or no letters were found, the uniqueness check
    // above would have nothing to compare.
    EXPECT_GE(letters.size(), 16);
}

TEST_F(IVSweepFTest, PicturesArePngAndPdf) {
    window_->StartBtn_Click();
    RunToEnd();
    const QString png = state_.path() + QStringLiteral("/plot.png");
    const QString pdf = state_.path() + QStringLiteral("/plot.pdf");
    EXPECT_EQ(window_->SavePictureTo(png), QString());
    EXPECT_EQ(window_->SavePictureTo(pdf), QString());
    QImage image(png);
    // The image is null if the file is missing or cannot be decoded, so this also proves that the
    // PNG can be read.
    ASSERT_FALSE(image.isNull());
    // The curve's colour is in the picture.
    bool curve = false;
    // Samples every second pixel both ways and stops at the first exact match. The colour must
    // stay equal to the plot's pen; a pixel blended with the background does not count.
    for (int y = 0; y < image.height() && !curve; y += 2)
        for (int x = 0; x < image.width() && !curve; x += 2) curve = image.pixelColor(x, y) == QColor(20, 70, 170);
    EXPECT_TRUE(curve);
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A PDF file begins with these five characters.
    EXPECT_TRUE(file.read(5) == "%PDF-");
}

}  // namespace
