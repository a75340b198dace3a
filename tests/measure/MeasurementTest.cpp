// The measuring sequence against a fake road and fake meters that model the amplifiers:
// waiting for the road, averaging, auto-ranging through the road, the bound, failures and
// the order of queued measurements.
#include "qlxbox/measure/Measurement.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using qlxbox::measure::Amplifier;
using qlxbox::measure::MeasureResult;
using qlxbox::measure::MeasureWhat;

// The box as the measurement sees it: ranges in force, a road that can be busy, a gate
// that can drop commands.
class FakeRoad final : public qlxbox::measure::MeasureRoad {
public:
    // Polling, not time, frees this road: each look uses up one of busyLooks and answers busy, so
    // after one accepted range change two looks say busy and the third says idle.
    bool Idle() override {
        ++idleLooks;
        if (busyLooks > 0) {
            --busyLooks;
            return false;
        }
        return !stuckBusy;
    }
    int RangeInForce(Amplifier a) override { return a == Amplifier::Id ? idRange : igRange; }
    // The attempt is recorded before its fate is decided, so submits holds dropped and ignored
    // commands too. False means the command was dropped; true with ignoreSubmits set means it was
    // accepted but the range stays as it was.
    bool SubmitRange(Amplifier a, int option) override {
        submits.emplace_back(a, option);
        if (dropSubmits > 0) {
            --dropSubmits;
            return false;
        }
        if (ignoreSubmits) return true;
        (a == Amplifier::Id ? idRange : igRange) = option;
        // The frame goes out at the pump's next tick.
        busyLooks += 2;
        return true;
    }

    int idRange = 0;
    int igRange = 0;
    int busyLooks = 0;
    // Unlike busyLooks this does not wear off by looking; the road stays busy until a test clears
    // it.
    bool stuckBusy = false;
    int dropSubmits = 0;
    bool ignoreSubmits = false;
    int idleLooks = 0;
    std::vector<std::pair<Amplifier, int>> submits;
};

// A meter on one amplifier's output: answers volts = amperes / range, saturating at the
// rails, from the event loop as a real one does.
class AmplifierMeter final : public platform::Meter {
public:
    // The meter keeps a reference to the road and reads the range from it at each query, so the
    // road has to outlive the meter.
    AmplifierMeter(FakeRoad& road, Amplifier amplifier, std::string address)
        : road_(road), amplifier_(amplifier), address_(std::move(address)) {}

    const std::string& address() const override { return address_; }
    const std::string& identity() const override { return address_; }
    void connect(platform::MeterCallback done) override { Later(std::move(done), Ok(address_)); }
    void send(const std::string&, platform::MeterCallback done) override { Later(std::move(done), Ok("")); }
    // Notes the circumstances of the reading first, so that a query that then fails is on record
    // as well. The answer is the failure if one is set, else the next scripted value, else the
    // amplifier model.
    void query(const std::string& line, platform::MeterCallback done) override {
        lines.push_back(line);
        // Looks at the fields instead of calling Idle(), which would use up a busy look and raise
        // idleLooks, changing what the test observes.
        roadIdleAtQuery.push_back(road_.busyLooks == 0 && !road_.stuckBusy);
        rangeAtQuery.push_back(road_.RangeInForce(amplifier_));
        if (failWith) {
            platform::MeterAnswer answer;
            answer.error = address_ + ": " + *failWith;
            return Later(std::move(done), answer);
        }
        double volts = 0;
        // Scripted volts bypass the model and its clamp, so an overload value such as 9.9e37 goes
        // out as it is. Once the script is used up, further queries are answered from amperes.
        if (!script.empty()) {
            volts = script.front();
            script.erase(script.begin());
        } else {
            const int range = road_.RangeInForce(amplifier_);
            // The clamp plays the amplifier's rails: 5e-4 A on Id range 0 (10 µA/V) would be 50 V
            // and reads 10 V, on range 1 (100 µA/V) it reads 5 V.
            volts = std::clamp(amperes(range) / qlxbox::measure::AmperesPerVolt(amplifier_, range), -10.0, 10.0);
        }
        // Runs after the range has been noted and the volts computed, so a range changed by the
        // hook shows from the next query on while this reading still belongs to the old range.
        if (onQuery) onQuery();
        char text[40];
        // Nine significant digits, for example 1.2345 V as "+1.23450000E+00". Modelled values are
        // rounded here, one reason the tests compare them with a tolerance.
        std::snprintf(text, sizeof text, "%+.8E", volts);
        Later(std::move(done), Ok(text));
    }

    // The device's current; a function of the range to model gain errors.
    std::function<double(int range)> amperes = [](int) { return 0.0; };
    std::vector<double> script;  // volts to answer first, in order
    std::optional<std::string> failWith;
    std::function<void()> onQuery;
    std::vector<std::string> lines;
    // A range change is in force in the fake at once, while the road stays busy for two more
    // looks. So rangeAtQuery alone would not reveal a reading taken too early; this record does.
    std::vector<bool> roadIdleAtQuery;
    std::vector<int> rangeAtQuery;

private:
    static platform::MeterAnswer Ok(const std::string& text) {
        platform::MeterAnswer a;
        a.ok = true;
        a.text = text;
        return a;
    }
    static void Later(platform::MeterCallback done, platform::MeterAnswer answer) {
        // A zero timer calls done from a later pass of the event loop, not from inside query(), so
        // the caller has returned before its answer comes. The lambda owns the callback and a copy
        // of the answer and needs nothing from the meter.
        QTimer::singleShot(0, [done = std::move(done), answer] { done(answer); });
    }

    FakeRoad& road_;
    Amplifier amplifier_;
    std::string address_;
};

class MeasurementTest : public ::testing::Test {
protected:
    // settings_ is the baseline: tests that need other values copy it, change the copy and pass it
    // to Use(). No settling time keeps the cases quick.
    MeasurementTest() {
        settings_.settleMs = 0;
        settings_.timeoutMs = 2000;
        measurement_.SetSettings(settings_);
        measurement_.SetMeters(idShared_, igShared_);
    }

    void Use(const qlxbox::measure::MeasureSettings& s) { measurement_.SetSettings(s); }

    // Turns the asynchronous call into a blocking one by running the event loop until the callback
    // has stored a result. An ASSERT in WaitFor leaves WaitFor alone, so Run goes on after a
    // time-out and returns an empty result rather than reading an unset optional.
    MeasureResult Run(MeasureWhat what = MeasureWhat::Both) {
        std::optional<MeasureResult> result;
        measurement_.Measure(what, [&](const MeasureResult& r) { result = r; });
        WaitFor([&] { return result.has_value(); });
        return result.value_or(MeasureResult{});
    }

    // Runs the event loop until done() or a generous bound, so a fault fails the test
    // instead of hanging it.
    static void WaitFor(const std::function<bool()>& done) {
        // The bound of 20 s is well above the 2000 ms of the fixture's settings, so a measurement
        // that runs into its own timeout still gets to report it.
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(done()) << "no result";
    }

    // Declared before the meters and the measurement, which hold references to it, so that it is
    // destroyed after them.
    FakeRoad road_;
    std::shared_ptr<AmplifierMeter> idShared_ =
        std::make_shared<AmplifierMeter>(road_, Amplifier::Id, "TCPIP::id.lab::5025::SOCKET");
    std::shared_ptr<AmplifierMeter> igShared_ =
        std::make_shared<AmplifierMeter>(road_, Amplifier::Ig, "ASRL/dev/ttyUSB0::INSTR");
    // Names for the same objects the measurement is given. The fixture's shared pointers keep them
    // alive even after a test replaces the meters by null.
    AmplifierMeter& id_ = *idShared_;
    AmplifierMeter& ig_ = *igShared_;
    qlxbox::measure::MeasureSettings settings_;
    qlxbox::measure::Measurement measurement_{road_};
};

TEST_F(MeasurementTest, ReadsBothAmplifiersInAmperesOnTheRangeInForce) {
    road_.idRange = 1;
    // The finest range: -3.21e-9 A is only -3.21 mV here, yet there is nothing finer to step to.
    // Id at 1.2345 V on range 1 gives no cause for a change either, so no command may be
    // submitted.
    road_.igRange = 0;
    id_.amperes = [](int) { return 1.2345e-4; };
    ig_.amperes = [](int) { return -3.21e-9; };
    const MeasureResult r = Run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.id.range, 1);
    EXPECT_EQ(r.ig.range, 0);
    EXPECT_NEAR(r.id.amperes, 1.2345e-4, 1e-12);
    EXPECT_NEAR(r.ig.amperes, -3.21e-9, 1e-16);
    EXPECT_NEAR(r.id.volts, 1.2345, 1e-8);
    EXPECT_FALSE(r.over());
    EXPECT_EQ(id_.lines, std::vector<std::string>{"READ?"});
    EXPECT_TRUE(road_.submits.empty());
}

TEST_F(MeasurementTest, WaitsForTheRoadToGoIdleBeforeReading) {
    road_.busyLooks = 25;
    id_.amperes = [](int) { return 1e-6; };
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_FALSE(id_.roadIdleAtQuery.empty());
    for (bool idle : id_.roadIdleAtQuery) EXPECT_TRUE(idle);
    // 25 looks answer busy, and the 26th is the first that can answer idle.
    EXPECT_GE(road_.idleLooks, 26);
    EXPECT_TRUE(ig_.lines.empty());
}

TEST_F(MeasurementTest, AveragesNReadingsWithTheirSpread) {
    auto s = settings_;
    s.average = 4;
    s.readCommand = "MEAS:VOLT:DC?";
    // Scripted volts do not follow the range, so a range change would spoil the sequence; four
    // queries must use up exactly the four values.
    s.autorange = false;
    Use(s);
    road_.idRange = 2;
    id_.script = {1.0, 2.0, 3.0, 4.0};
    ig_.script = {0.5, 0.5, 0.5, 0.5};
    const MeasureResult r = Run();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(id_.lines, std::vector<std::string>(4, "MEAS:VOLT:DC?"));
    EXPECT_EQ(r.id.samples, 4);
    EXPECT_DOUBLE_EQ(r.id.volts, 2.5);
    // The mean is 2.5, the squared deviations are 2.25 + 0.25 + 0.25 + 2.25 = 5, and they are
    // divided by n - 1 = 3.
    EXPECT_NEAR(r.id.voltsSpread, std::sqrt(5.0 / 3.0), 1e-12);  // sample standard deviation
    // Id range 2 is 1 mA/V, so 2.5 V are 2.5e-3 A; the spread is scaled by the same factor.
    EXPECT_NEAR(r.id.amperes, 2.5e-3, 1e-15);
    EXPECT_NEAR(r.id.amperesSpread, std::sqrt(5.0 / 3.0) * 1e-3, 1e-15);
    EXPECT_EQ(r.ig.voltsSpread, 0.0);
}

TEST_F(MeasurementTest, OverRangeStepsCoarserThroughTheRoadAndReadsAgain) {
    road_.idRange = 0;
    id_.amperes = [](int) { return 5e-4; };  // 50 V on 10 µA/V, 5 V on 100 µA/V
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(road_.submits, (std::vector<std::pair<Amplifier, int>>{{Amplifier::Id, 1}}));
    EXPECT_EQ(r.id.range, 1);
    EXPECT_EQ(r.id.rangeChanges, 1);
    EXPECT_FALSE(r.id.over);
    EXPECT_NEAR(r.id.amperes, 5e-4, 1e-12);
    // Read on 0, then on 1 only after the road had sent the change.
    EXPECT_EQ(id_.rangeAtQuery, (std::vector<int>{0, 1}));
    for (bool idle : id_.roadIdleAtQuery) EXPECT_TRUE(idle);
}

TEST_F(MeasurementTest, SmallReadingsStepFinerOneRangeAtATime) {
    road_.igRange = 2;
    ig_.amperes = [](int) { return 1e-8; };  // 0.1 mV on 100 µA/V ... 10 mV on 1 µA/V
    const MeasureResult r = Run(MeasureWhat::Ig);
    ASSERT_TRUE(r.ok) << r.error;
    // The list shows that range 1 was visited on the way: 0.1 mV is too small on range 2, 1 mV
    // still is on range 1, and range 0 ends the search as the finest.
    EXPECT_EQ(road_.submits, (std::vector<std::pair<Amplifier, int>>{{Amplifier::Ig, 1}, {Amplifier::Ig, 0}}));
    EXPECT_EQ(r.ig.range, 0);
    EXPECT_NEAR(r.ig.amperes, 1e-8, 1e-15);
    EXPECT_TRUE(id_.lines.empty());
}

TEST_F(MeasurementTest, OverOnTheCoarsestIsReportedNotConverted) {
    road_.idRange = 2;
    id_.amperes = [](int) { return 2e-2; };  // 20 V on the coarsest: the amplifier rails at 10 V
    const MeasureResult r = Run();
    // Over range is a valid outcome, not a failure: ok stays true, the railed volts are kept, and
    // the amperes are NaN so that 10 V cannot pass for a current.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.id.over);
    EXPECT_TRUE(r.over());
    EXPECT_TRUE(std::isnan(r.id.amperes));
    EXPECT_DOUBLE_EQ(r.id.volts, 10.0);
    EXPECT_EQ(r.id.range, 2);
    EXPECT_TRUE(road_.submits.empty());
}

TEST_F(MeasurementTest, WithoutAutorangeOverRangeIsOnlyFlagged) {
    auto s = settings_;
    s.autorange = false;
    Use(s);
    road_.idRange = 0;
    // The same current and range as in the case that steps coarser; with autorange off the railed
    // reading is the final one.
    id_.amperes = [](int) { return 5e-4; };
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.id.over);
    EXPECT_TRUE(std::isnan(r.id.amperes));
    EXPECT_TRUE(road_.submits.empty());
}

TEST_F(MeasurementTest, TheMeterOverloadValueIsOverRange) {
    id_.script = {9.9e37};
    auto s = settings_;
    // The script holds one value. A reading repeated on another range would come from the model at
    // 0 A and hide the overload.
    s.autorange = false;
    Use(s);
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.id.over);
    EXPECT_TRUE(std::isnan(r.id.amperes));
    EXPECT_DOUBLE_EQ(r.id.volts, 9.9e37);
}

TEST_F(MeasurementTest, ANearThresholdReadingDoesNotToggle) {
    // 8.9% on range 1; on range 0 the amplifier's gain is 12% high, so it reads over.
    road_.idRange = 1;
    // Range 1 reads 0.89 V, small enough to try range 0. There 1.12 * 89 µA = 99.68 µA reads 9.968
    // V of the 10 V rail, which counts as over and sends it back to 1. The same 0.89 V must not
    // start the round again, hence exactly two submits.
    id_.amperes = [](int range) { return range == 1 ? 0.89 * 100e-6 : 1.12 * 0.89 * 100e-6; };
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(road_.submits, (std::vector<std::pair<Amplifier, int>>{{Amplifier::Id, 0}, {Amplifier::Id, 1}}));
    EXPECT_EQ(r.id.range, 1);
    EXPECT_FALSE(r.id.over);
    EXPECT_NEAR(r.id.amperes, 0.89 * 100e-6, 1e-12);
}

TEST_F(MeasurementTest, RangeChangesAreBounded) {
    auto s = settings_;
    s.maxRangeChanges = 1;
    Use(s);
    road_.idRange = 0;
    // 500 V on range 0, 50 V on range 1 and 5 V on range 2. The one change allowed ends on range
    // 1, still railed, and the result says so instead of failing.
    id_.amperes = [](int) { return 5e-3; };  // needs two steps coarser
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(road_.submits.size(), 1u);
    EXPECT_EQ(r.id.range, 1);
    EXPECT_TRUE(r.id.over);
    EXPECT_TRUE(std::isnan(r.id.amperes));
}

TEST_F(MeasurementTest, ADroppedRangeCommandIsSubmittedAgain) {
    road_.idRange = 0;
    road_.dropSubmits = 2;
    id_.amperes = [](int) { return 5e-4; };
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    // Two dropped attempts and the one that got through; the fake records all three.
    EXPECT_EQ(road_.submits.size(), 3u);
    EXPECT_EQ(r.id.range, 1);
}

TEST_F(MeasurementTest, ARangeTheBoxNeverTakesFailsWithinTheTimeout) {
    auto s = settings_;
    s.timeoutMs = 100;
    Use(s);
    road_.idRange = 0;
    // The road accepts the command but the range in force stays 0, so acceptance alone must not
    // count as the change having been made.
    road_.ignoreSubmits = true;
    id_.amperes = [](int) { return 5e-4; };
    const MeasureResult r = Run(MeasureWhat::Id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the change to IdRange = 1 was not taken within 100 ms");
    EXPECT_EQ(r.id.range, 0);
}

TEST_F(MeasurementTest, ARoadThatStaysBusyFailsWithinTheTimeout) {
    auto s = settings_;
    s.timeoutMs = 100;
    Use(s);
    // The wait for an idle road comes before the first reading, so the failure has to arrive
    // without a query to the meter.
    road_.stuckBusy = true;
    const MeasureResult r = Run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the command road stayed busy for 100 ms");
    EXPECT_TRUE(id_.lines.empty());
}

TEST_F(MeasurementTest, AMeterFailureIsTheResultAndChangesNoRange) {
    road_.idRange = 1;
    // One failing meter fails the whole measurement, although the Id meter could answer. The fake
    // puts its address before this text, which is how the error names the meter.
    ig_.failWith = "no answer to 'READ?' within 5000 ms";
    id_.amperes = [](int) { return 1e-4; };
    const MeasureResult r = Run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ASRL/dev/ttyUSB0::INSTR: no answer to 'READ?' within 5000 ms");
    EXPECT_TRUE(road_.submits.empty());
    EXPECT_EQ(road_.idRange, 1);
}

TEST_F(MeasurementTest, AMissingMeterGivesNaNOrAnError) {
    measurement_.SetMeters(idShared_, nullptr);
    road_.igRange = 2;
    id_.amperes = [](int) { return 1e-5; };
    // Asked for both, the measurement goes on with the meter it has. The missing side is marked as
    // not present, with NaN for its values, but still reports the range in force, which comes from
    // the road and not from a meter.
    const MeasureResult both = Run();
    ASSERT_TRUE(both.ok) << both.error;
    EXPECT_FALSE(both.ig.present);
    EXPECT_TRUE(std::isnan(both.ig.amperes));
    EXPECT_TRUE(std::isnan(both.ig.volts));
    EXPECT_EQ(both.ig.range, 2);
    EXPECT_FALSE(both.over());

    // Asked for by itself, the missing meter leaves nothing to measure, and the same gap is now an
    // error.
    const MeasureResult ig = Run(MeasureWhat::Ig);
    EXPECT_FALSE(ig.ok);
    EXPECT_EQ(ig.error, "no Ig meter is configured");

    measurement_.SetMeters(nullptr, nullptr);
    const MeasureResult none = Run();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "no meter is configured");
}

TEST_F(MeasurementTest, ARangeChangedFromElsewhereWhileReadingIsReadAgain) {
    auto s = settings_;
    s.average = 2;
    // At 0.1 V on range 2 autoranging could step finer again; switched off, the change made by the
    // hook is the only one.
    s.autorange = false;
    Use(s);
    road_.idRange = 1;
    id_.amperes = [](int) { return 1e-4; };
    int queries = 0;
    id_.onQuery = [&] {
        if (++queries == 1) {
            road_.idRange = 2;  // the window's command got through between two samples
            road_.busyLooks = 1;
        }
    };
    const MeasureResult r = Run(MeasureWhat::Id);
    ASSERT_TRUE(r.ok) << r.error;
    // The first sample was taken on range 1 and the second on range 2. Their mean, (1 V + 0.1 V) /
    // 2 = 0.55 V, would fit neither range, so both are discarded and two fresh samples are taken
    // on range 2.
    EXPECT_EQ(id_.rangeAtQuery, (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(r.id.range, 2);
    EXPECT_NEAR(r.id.amperes, 1e-4, 1e-12);
}

TEST_F(MeasurementTest, MeasurementsRunOneAtATimeInTheOrderAsked) {
    id_.amperes = [](int) { return 1e-5; };
    std::vector<int> finished;
    bool overlapped = false;
    // Looks at Busy() during every query, so a queued measurement that reads while the sequence
    // reports itself free is noticed.
    id_.onQuery = [&] {
        if (!measurement_.Busy()) overlapped = true;
    };
    for (int i = 0; i < 3; ++i) {
        measurement_.Measure(MeasureWhat::Id, [&, i](const MeasureResult& r) {
            EXPECT_TRUE(r.ok) << r.error;
            finished.push_back(i);
        });
    }
    EXPECT_TRUE(finished.empty());  // nothing answers from inside the call
    // The callbacks refer to finished and overlapped on this stack frame, so the test waits for
    // all three before it goes on.
    WaitFor([&] { return finished.size() == 3; });
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(overlapped);
    // One reading for each measurement: 1e-5 A is 1 V on range 0, which calls for no range change
    // and no second reading.
    EXPECT_EQ(id_.lines.size(), 3u);
}

}  // namespace
