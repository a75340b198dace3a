// The sweep engine against a fake box and fake instruments that model a device under
// test: the point list, the order of frames, readings and outer commands, Stop within a
// point, the box put back however the sweep ends, and the refusals that change nothing.
#include "qlxbox/measure/Sweep.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qlxbox::core::SweepSetup;
using qlxbox::measure::Amplifier;
using qlxbox::measure::BoxSetting;
using qlxbox::measure::SweepEnd;

// One ordered record of what the box and the instruments were told and asked.
using Events = std::vector<std::string>;

// Stands in for the box: it takes on each setting at once, writes every frame to the shared event
// list, and counts takes, releases and restores. The public fields below let a test refuse the
// start, fail a frame or step in while one is being sent.
class FakeBox final : public qlxbox::measure::SweepRoad {
public:
    explicit FakeBox(Events& events) : events_(events) {}

    std::string Refusal() override { return refusal; }
    // Says yes as many times as pendingLooks was set to, then no. The first half keeps the counter
    // from falling below 0, where the decrement would read as true again.
    bool CommandPending() override { return pendingLooks > 0 && pendingLooks--; }
    void Take() override {
        held = true;
        ++takes;
    }
    void Release() override {
        held = false;
        ++releases;
    }
    BoxSetting Setting() override { return setting; }
    // The order matters to the tests: the setting and the event are in place before onVolts runs,
    // so a hook that counts frames includes this one. A frame made to fail has therefore still
    // been recorded and has changed the setting.
    std::string ApplyVolts(double volts) override {
        setting.VdVolts = volts;
        events_.push_back("frame Vd=" + Number(volts));
        if (onVolts) onVolts(volts);
        // Compared with a tolerance because the sweep's points come out of floating-point
        // arithmetic.
        if (failVoltsAt && std::fabs(volts - *failVoltsAt) < 1e-9) return "I/O error";
        return {};
    }
    std::string ApplyRange(Amplifier a, int option) override {
        (a == Amplifier::Id ? setting.IdRange : setting.IgRange) = option;
        events_.push_back(std::string("frame ") + qlxbox::measure::AmplifierName(a) +
                          "Range=" + std::to_string(option));
        return {};
    }
    // Notes whether the box was still held at this moment; by the time a test looks, it has been
    // released and held says nothing about the order.
    std::string Restore(const BoxSetting& s) override {
        ++restores;
        restoredWhileHeld = held;
        setting = s;
        events_.push_back("restore");
        return {};
    }
    bool Idle() override { return true; }
    int RangeInForce(Amplifier a) override { return a == Amplifier::Id ? setting.IdRange : setting.IgRange; }
    // Rounds to the nearest step of 0.0025 V: 0.251 V is 100.4 steps, becomes 100 and reads as
    // 0.25 V.
    double WireVolts() override { return std::round(setting.VdVolts / 0.0025) * 0.0025; }
    // Checking the two ends is enough, since no voltage between them has a larger magnitude than
    // both.
    bool VoltsAllowed(double from, double to) override { return std::fabs(from) <= limit && std::fabs(to) <= limit; }

    // The short form gives 0.25 and 1 without trailing zeros; the expected event texts are written
    // to match it.
    static std::string Number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }

    // The state before the sweep. ExpectRestored compares against these same values, so the two
    // have to change together.
    BoxSetting setting{1, 1, 0.25};
    std::string refusal;
    int pendingLooks = 0;
    double limit = 5.0;
    std::optional<double> failVoltsAt;
    std::function<void(double)> onVolts;
    bool held = false;
    bool restoredWhileHeld = false;
    int takes = 0;
    int releases = 0;
    int restores = 0;

private:
    Events& events_;
};

platform::MeterAnswer Ok(const std::string& text) {
    platform::MeterAnswer a;
    a.ok = true;
    a.text = text;
    return a;
}

platform::MeterAnswer Failed(const std::string& error) {
    platform::MeterAnswer a;
    a.error = error;
    return a;
}

// Answers from the event loop and never within the call, so the caller has returned before done
// runs. Nothing is delivered unless the test lets events be processed.
void Later(platform::MeterCallback done, platform::MeterAnswer answer) {
    QTimer::singleShot(0, [done = std::move(done), answer] { done(answer); });
}

// The gate supply and the device: an n-channel transistor in its linear region, so that
// Id grows with Vd and with the gate voltage the supply was told.
struct Device {
    double gateVolts = 0;
    // The transistor conducts from a gate voltage of 1 V; below that the current is held at 0 and
    // not allowed to turn negative. At 3 V on the gate and 1 V on the drain it is 2e-4 A.
    double Id(double vd) const { return 1e-4 * std::max(0.0, gateVolts - 1.0) * vd; }
};

// Serves both as the meter on Id and as the gate supply. Each line is recorded and counted when it
// is asked, not when it is answered, so the shared list shows the order in which the sweep issued
// things.
class FakeInstrument final : public platform::Meter {
public:
    FakeInstrument(std::string address, Events& events) : address_(std::move(address)), events_(events) {}

    const std::string& address() const override { return address_; }
    const std::string& identity() const override { return identity_; }
    void connect(platform::MeterCallback done) override {
        if (refuseConnect) return Later(std::move(done), Failed(address_ + ": connection refused"));
        identity_ = "FAKE," + address_;
        Later(std::move(done), Ok(identity_));
    }
    void send(const std::string& line, platform::MeterCallback done) override {
        events_.push_back(address_ + " <- " + line);
        ++sends;
        // Counted from 1. A line that fails does not reach onSend, so the device keeps its state,
        // and the sends after it work again.
        if (failSendAt && sends == *failSendAt) return Later(std::move(done), Failed(address_ + ": connection closed"));
        if (onSend) onSend(line);
        Later(std::move(done), Ok(""));
    }
    void query(const std::string& line, platform::MeterCallback done) override {
        events_.push_back(address_ + " ? " + line);
        ++queries;
        if (failQueryAt && queries == *failQueryAt) return Later(std::move(done), Failed(address_ + ": time-out"));
        char text[40];
        // The value is taken when the question is asked; answerDelayMs holds back only its
        // delivery. A change to the box in the meantime does not alter the reading.
        std::snprintf(text, sizeof text, "%+.8E", answer ? answer() : 0.0);
        if (answerDelayMs > 0) {
            QTimer::singleShot(answerDelayMs, [done = std::move(done), a = Ok(text)] { done(a); });
            return;
        }
        Later(std::move(done), Ok(text));
    }

    std::function<double()> answer;
    std::function<void(const std::string&)> onSend;
    std::optional<int> failQueryAt;
    std::optional<int> failSendAt;
    bool refuseConnect = false;
    int answerDelayMs = 0;
    int sends = 0;
    int queries = 0;

private:
    std::string address_;
    std::string identity_;
    Events& events_;
};

// A box, a meter on Id and a gate supply around one sweep.
struct Bench {
    // Joins the parts into one loop: the supply sets the gate voltage, the box the drain voltage,
    // and the meter reads the current that results. The default sweep runs from 0 to 1 V in steps
    // of 0.25 V, five points, with no outer source. The lambdas keep this object's address, so a
    // Bench must not be moved.
    Bench() {
        meters_.Id = idMeter_;
        meters_.Settings.timeoutMs = 2000;
        // Returns volts, as the real amplifier would, by dividing the current by the factor of the
        // range now set. With 2e-4 A on range 1, at 100e-6 A per volt, the meter shows 2 V.
        idMeter_->answer = [this] {
            return device_.Id(box_.setting.VdVolts) /
                   qlxbox::measure::AmperesPerVolt(Amplifier::Id, box_.setting.IdRange);
        };
        gate_->onSend = [this](const std::string& line) {
            // Takes the number behind the five characters of "VOLT ", so "VOLT 3" sets 3 V.
            if (line.rfind("VOLT ", 0) == 0) device_.gateVolts = std::stod(line.substr(5));
            if (line == "OUTP OFF") device_.gateVolts = 0;
        };
        sweep_.OnEnd = [this] { ++ends_; };
        setup_.VdStart = 0;
        setup_.VdStop = 1;
        setup_.VdStep = 0.25;
        setup_.SettleMs = 0;
        setup_.Autorange = false;
    }

    // Three gate voltages with five drain points each make 15 points. The command sent for each
    // value is left at the setup's default, which the family test expects as VOLT followed by the
    // number.
    void UseGate() {
        setup_.OuterAddress = "TCPIP::gate::5025::SOCKET";
        setup_.OuterValues = {2, 3, 4};
        setup_.OuterStartCommands = {"OUTP ON"};
        setup_.OuterEndCommands = {"VOLT 0", "OUTP OFF"};
    }

    // An empty text means the sweep has started, otherwise it is the reason for the refusal. The
    // supply is handed over only when an address is set.
    std::string Start() { return sweep_.Start(setup_, meters_, setup_.OuterAddress.empty() ? nullptr : gate_); }

    // Runs the event loop until OnEnd has been called, for 10 s at most. Asking for exactly 1 also
    // catches an end reported twice. A failed ASSERT leaves only this helper, and the test goes on
    // after it.
    void RunToEnd() {
        QElapsedTimer clock;
        clock.start();
        while (ends_ == 0 && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        ASSERT_EQ(ends_, 1) << "the sweep did not end";
    }

    // The box must be put back exactly once and while still held, so that no other command can
    // slip in between the last point and the restore. Equal counts of takes and releases show that
    // the gate is not left closed.
    void ExpectRestored() {
        EXPECT_EQ(box_.restores, 1);
        EXPECT_TRUE(box_.restoredWhileHeld) << "restored after the gate was let go";
        EXPECT_EQ(box_.setting.VdVolts, 0.25);
        EXPECT_EQ(box_.setting.IdRange, 1);
        EXPECT_EQ(box_.setting.IgRange, 1);
        EXPECT_FALSE(box_.held);
        EXPECT_EQ(box_.takes, box_.releases);
    }

    std::vector<std::string> Matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : events_)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    // The order of these members matters: the box and both instruments keep a reference to the
    // list, so it comes first. The sweep refers to the box and comes after it, which also means it
    // is destroyed before it.
    Events events_;
    FakeBox box_{events_};
    Device device_;
    std::shared_ptr<FakeInstrument> idMeter_ = std::make_shared<FakeInstrument>("id", events_);
    std::shared_ptr<FakeInstrument> gate_ = std::make_shared<FakeInstrument>("TCPIP::gate::5025::SOCKET", events_);
    qlxbox::measure::SweepMeters meters_;
    SweepSetup setup_;
    qlxbox::measure::Sweep sweep_{box_};
    int ends_ = 0;
};

class SweepTest : public ::testing::Test, public Bench {};

TEST(SweepVoltages, PointsFollowTheDirectionAndEndOnStop) {
    struct Case {
        double start, stop, step;
        bool back;
        std::vector<double> points;
    };
    // The step's sign is ignored, and the last step is shortened when it would pass stop. On the
    // way back the turning point is not repeated. A step of 0, a step that is no number, or too
    // many points, such as five million for 1e-6 V, give an empty list.
    const Case cases[] = {
        {0, 1, 0.25, false, {0, 0.25, 0.5, 0.75, 1}},
        {0, 1, -0.25, false, {0, 0.25, 0.5, 0.75, 1}},  // the sign follows start and stop
        {1, 0, 0.25, false, {1, 0.75, 0.5, 0.25, 0}},
        {0, 1, 0.4, false, {0, 0.4, 0.8, 1}},      // a shorter last step onto stop
        {0, 0.3, 0.1, false, {0, 0.1, 0.2, 0.3}},  // 0.3 / 0.1 is 2.9999999999999996
        {-1, 1, 1, true, {-1, 0, 1, 0, -1}},       // the turning point once
        {0.5, 0.5, 0.1, true, {0.5}},
        {0, 1, 0, false, {}},
        {0, 1, NAN, false, {}},
        {0, 5, 1e-6, false, {}},  // beyond the bound on points
    };
    for (const Case& c : cases) {
        SweepSetup s;
        s.VdStart = c.start;
        s.VdStop = c.stop;
        s.VdStep = c.step;
        s.ThereAndBack = c.back;
        const std::vector<double> got = qlxbox::measure::SweepVoltages(s);
        ASSERT_EQ(got.size(), c.points.size()) << c.start << " to " << c.stop << " by " << c.step;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.points[i], 1e-12) << i;
        // The ends must match to the last bit, not just within 1e-12 as above. For a sweep there
        // and back the first point is compared, since the list does not end on stop.
        if (!got.empty()) {
            EXPECT_EQ(got[c.back ? 0 : got.size() - 1], c.back ? c.start : c.stop) << "exactly";
        }
    }
}

// The number is written in its short form with a decimal point, and a text without a placeholder
// goes out unchanged.
TEST(SweepVoltages, OuterCommandReplacesEveryPlaceholder) {
    EXPECT_EQ(qlxbox::measure::OuterCommandText("VOLT {value}", 1.5), "VOLT 1.5");
    EXPECT_EQ(qlxbox::measure::OuterCommandText("VOLT {value};:MEAS {value}", -0.1), "VOLT -0.1;:MEAS -0.1");
    EXPECT_EQ(qlxbox::measure::OuterCommandText("OUTP ON", 2), "OUTP ON");
    EXPECT_EQ(qlxbox::measure::OuterCommandText("VOLT {value}", 1e-7), "VOLT 1e-07");
}

TEST_F(SweepTest, FamilyOfCurvesInOrderEachFrameBeforeItsReading) {
    UseGate();
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(sweep_.TotalPoints(), 15);
    RunToEnd();
    EXPECT_EQ(sweep_.End(), SweepEnd::Finished) << sweep_.Error();
    ASSERT_EQ(sweep_.Points().size(), 15u);
    // The points run through one curve after the other. For i = 7 the curve is 1 with 3 V on the
    // gate, and the drain is at 0.5 V, so the current must be 1e-4 times 2 times 0.5, or 1e-4 A.
    for (std::size_t i = 0; i < 15; ++i) {
        const qlxbox::measure::SweepPoint& p = sweep_.Points()[i];
        EXPECT_EQ(p.Index, static_cast<int>(i) + 1);
        EXPECT_EQ(p.Curve, static_cast<int>(i / 5));
        EXPECT_EQ(p.Outer, setup_.OuterValues[i / 5]);
        EXPECT_DOUBLE_EQ(p.VdSet, 0.25 * static_cast<double>(i % 5));
        ASSERT_TRUE(p.Reading.id.valid());
        EXPECT_NEAR(p.Reading.id.amperes, 1e-4 * (p.Outer - 1) * p.VdSet, 1e-12);
    }
    // At 1 V the curves are ordered by gate voltage.
    EXPECT_LT(sweep_.Points()[4].Reading.id.amperes, sweep_.Points()[9].Reading.id.amperes);
    EXPECT_LT(sweep_.Points()[9].Reading.id.amperes, sweep_.Points()[14].Reading.id.amperes);

    // The supply is set before each curve's first frame, each frame comes before its
    // reading, and the end commands follow the restore.
    std::vector<std::string> order;
    // Keeps the voltage frames, the meter's questions, everything sent to the supply and the
    // restore, in the order in which they happened.
    for (const std::string& e : events_)
        if (e.rfind("frame Vd", 0) == 0 || e.rfind("id ?", 0) == 0 || e.find("<-") != std::string::npos ||
            e == "restore")
            order.push_back(e);
    std::vector<std::string> expected = {"TCPIP::gate::5025::SOCKET <- OUTP ON"};
    for (const char* gate : {"2", "3", "4"}) {
        expected.push_back(std::string("TCPIP::gate::5025::SOCKET <- VOLT ") + gate);
        for (const char* vd : {"0", "0.25", "0.5", "0.75", "1"}) {
            expected.push_back(std::string("frame Vd=") + vd);
            expected.push_back("id ? READ?");
        }
    }
    expected.insert(expected.end(), {"frame Vd=0.25", "restore", "TCPIP::gate::5025::SOCKET <- VOLT 0",
                                     "TCPIP::gate::5025::SOCKET <- OUTP OFF"});
    // The restore's own frame is the box's business; the fake records it as one event.
    order.erase(std::remove(order.begin(), order.end(), std::string("frame Vd=0.25")), order.end());
    // This also removes the 0.25 V frame within each curve. It is done to both lists alike, so
    // they still match entry for entry, and the questions that follow those frames stay in.
    expected.erase(std::remove(expected.begin(), expected.end(), std::string("frame Vd=0.25")), expected.end());
    EXPECT_EQ(order, expected);
    ExpectRestored();
    EXPECT_EQ(sweep_.OuterIdentity(), "FAKE,TCPIP::gate::5025::SOCKET");
}

TEST_F(SweepTest, ThereAndBackAveragesEachPoint) {
    setup_.ThereAndBack = true;
    setup_.Average = 3;
    ASSERT_EQ(Start(), "");
    RunToEnd();
    ASSERT_EQ(sweep_.Points().size(), 9u);
    const double expected[] = {0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25, 0};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(sweep_.Points()[i].VdSet, expected[i]);
        EXPECT_EQ(sweep_.Points()[i].Reading.id.samples, 3);
        EXPECT_FALSE(sweep_.Points()[i].HasOuter);
    }
    // Nine points with three samples each: every sample is a question of its own to the meter.
    EXPECT_EQ(idMeter_->queries, 27);
    ExpectRestored();
}

TEST_F(SweepTest, StopTakesEffectOnceThePointUnderWayIsRead) {
    UseGate();
    idMeter_->answerDelayMs = 30;
    // Stop while the third point's reading is on its way.
    box_.onVolts = [this](double) {
        // The third frame is already in the list when the hook runs. Stop comes 5 ms later, well
        // inside the 30 ms the answer takes, so it meets a point whose reading is still open.
        if (Matching("frame Vd").size() == 3) QTimer::singleShot(5, [this] { sweep_.Stop(); });
    };
    ASSERT_EQ(Start(), "");
    RunToEnd();
    EXPECT_EQ(sweep_.End(), SweepEnd::Stopped);
    // The open point is finished and kept, so three frames give three points.
    EXPECT_EQ(sweep_.Points().size(), 3u);
    EXPECT_EQ(Matching("frame Vd").size(), 3u) << "no frame after the point under way";
    ExpectRestored();
    EXPECT_EQ(Matching("TCPIP::gate::5025::SOCKET <- ").back(), "TCPIP::gate::5025::SOCKET <- OUTP OFF");
}

// Every way a sweep can end puts the box back and sends the end commands once the
// supply was started.
TEST_F(SweepTest, EveryEndRestoresTheBoxAndEndsTheOuterSource) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> arrange;
        SweepEnd end;
        const char* error;  // a part of the message
        bool endCommands;
    };
    // The numbers place each failure. Query 7 is the second point of the second curve. Send 3 is
    // the second gate voltage, after OUTP ON and the first one. Frame 6 opens the second curve.
    // When the supply refuses the connection it was never switched on, so no end commands are due.
    const Case cases[] = {
        {"meter fails", [](Bench& t) { t.idMeter_->failQueryAt = 7; }, SweepEnd::Failed, "id: time-out", true},
        {"supply fails", [](Bench& t) { t.gate_->failSendAt = 3; }, SweepEnd::Failed,
         "outer source TCPIP::gate::5025::SOCKET: connection closed", true},
        {"supply refuses", [](Bench& t) { t.gate_->refuseConnect = true; }, SweepEnd::Failed, "connection refused",
         false},
        {"frame fails", [](Bench& t) { t.box_.failVoltsAt = 0.5; }, SweepEnd::Failed,
         "the box did not take VdVolts = 0.5: I/O error", true},
        {"closed",
         [](Bench& t) {
             t.box_.onVolts = [&t](double) {
                 if (t.Matching("frame Vd").size() == 6) t.sweep_.EndNow();
             };
         },
         SweepEnd::Closed, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench for each row, as the fixture's own one is shared by the whole test and
        // would carry counts and events over.
        Bench t;
        t.UseGate();
        c.arrange(t);
        ASSERT_EQ(t.Start(), "");
        t.RunToEnd();
        EXPECT_EQ(t.sweep_.End(), c.end);
        EXPECT_NE(t.sweep_.Error().find(c.error), std::string::npos) << t.sweep_.Error();
        // Holds for the refused supply as well: the box had already been taken by then and has to
        // be put back.
        t.ExpectRestored();
        const auto sent = t.Matching("TCPIP::gate::5025::SOCKET <- ");
        const bool ended = !sent.empty() && sent.back() == "TCPIP::gate::5025::SOCKET <- OUTP OFF";
        EXPECT_EQ(ended, c.endCommands);
        // The gate ends at 0 V either because OUTP OFF reached the supply or, when it refused,
        // because it was never raised.
        EXPECT_EQ(t.device_.gateVolts == 0, c.endCommands || std::string(c.name) == "supply refuses");
    }
}

TEST_F(SweepTest, EndNowWaitsForTheEndCommands) {
    UseGate();
    gate_->onSend = nullptr;
    bool endedInside = false;
    box_.onVolts = [&](double) {
        // Acts on the second frame only, so EndNow is called once, from inside the sweep's own
        // call to ApplyVolts.
        if (Matching("frame Vd").size() != 2) return;
        sweep_.EndNow();
        // The program exits right after EndNow: the supply must have had its commands.
        endedInside = Matching("TCPIP::gate::5025::SOCKET <- ").back() == "TCPIP::gate::5025::SOCKET <- OUTP OFF";
    };
    ASSERT_EQ(Start(), "");
    RunToEnd();
    EXPECT_TRUE(endedInside);
    EXPECT_EQ(sweep_.End(), SweepEnd::Closed);
    ExpectRestored();
}

// A refusal comes out of Start itself, before the box is taken or an instrument spoken to. The
// limit row shows that the whole sweep is checked in advance: with 0.5 V allowed and a stop at 1
// V, not even the permitted points are run.
TEST_F(SweepTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> arrange;
        const char* reason;
    };
    const Case cases[] = {
        {"exerciser", [](Bench& t) { t.box_.refusal = "the exerciser is running"; }, "the exerciser is running"},
        {"zero step", [](Bench& t) { t.setup_.VdStep = 0; }, "the step must not be 0"},
        {"no meter", [](Bench& t) { t.meters_.Id = nullptr; }, "no meter is configured"},
        {"beyond the limit", [](Bench& t) { t.box_.limit = 0.5; },
         "the sweep from 0 V to 1 V goes beyond the drain-voltage limit"},
        {"values without address", [](Bench& t) { t.setup_.OuterValues = {1}; }, "the outer source has no address"},
        {"address without values", [](Bench& t) { t.setup_.OuterAddress = "x"; }, "the outer source has no values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench t;
        c.arrange(t);
        EXPECT_EQ(t.Start(), c.reason);
        // Gives anything that Start might have queued the chance to run, so the checks below would
        // notice it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(t.sweep_.Running());
        EXPECT_EQ(t.box_.takes, 0);
        EXPECT_TRUE(t.events_.empty());
    }
}

TEST_F(SweepTest, SecondStartWhileRunningIsRefusedAndTheFirstGoesOn) {
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(Start(), "a sweep is running");
    RunToEnd();
    EXPECT_EQ(sweep_.End(), SweepEnd::Finished);
    EXPECT_EQ(sweep_.Points().size(), 5u);
    // One take shows that the refused second start did not touch the box the first sweep is
    // holding.
    EXPECT_EQ(box_.takes, 1);
}

TEST_F(SweepTest, WaitsForAPendingCommandBeforeTakingTheBox) {
    box_.pendingLooks = 3;
    // Start succeeds although a command is pending. The box is taken only later, from the event
    // loop, once the three looks that say yes are used up.
    ASSERT_EQ(Start(), "");
    EXPECT_EQ(box_.takes, 0);
    RunToEnd();
    EXPECT_EQ(box_.takes, 1);
    EXPECT_EQ(sweep_.End(), SweepEnd::Finished);
}

TEST_F(SweepTest, AutorangingChangesRangesWhileHeldAndTheyAreRestored) {
    setup_.Autorange = true;
    setup_.VdStop = 4;
    setup_.VdStep = 1;
    setup_.OuterValues = {};
    device_.gateVolts = 3;  // 2e-4 A/V: 0.8 mA at 4 V, beyond 10 V on range 0 (100 uA)
    // Starts on the finest range to force a change. It also differs from the bench's usual 1,
    // which is why the restored values are checked one by one at the end and not with
    // ExpectRestored.
    box_.setting.IdRange = 0;
    ASSERT_EQ(Start(), "");
    RunToEnd();
    EXPECT_EQ(sweep_.End(), SweepEnd::Finished) << sweep_.Error();
    ASSERT_EQ(sweep_.Points().size(), 5u);
    EXPECT_FALSE(Matching("frame IdRange=").empty());
    for (const qlxbox::measure::SweepPoint& p : sweep_.Points()) {
        ASSERT_TRUE(p.Reading.id.valid()) << p.VdSet;
        // At 1 V the current of 2e-4 A would be 20 V on range 0, so the sweep goes to range 1,
        // where it is 2 V. At 4 V it is 8 V there, still below the limit. The current must come
        // out right whichever range was used.
        EXPECT_NEAR(p.Reading.id.amperes, 2e-4 * p.VdSet, 1e-12);
    }
    EXPECT_GT(sweep_.Points().back().Reading.id.range, 0);
    // The range is put back although it was autoranging and not the setup that changed it.
    EXPECT_EQ(box_.setting.IdRange, 0);
    EXPECT_EQ(box_.setting.VdVolts, 0.25);
}

}  // namespace
