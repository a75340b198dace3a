// The whole virtual bench: frames from the program's encoder written to the virtual
// instrument, which publishes the box's state; qlxsim-meter reads it for its device model;
// the measuring core reads the meters through the seam and gives amperes.
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/measure/Measurement.h"
#include "sim/BoxState.h"
#include "tests/meter/VirtualMeters.h"

#include "platform/d2xx/D2xxAbi.h"

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <set>

namespace {

using metertest::VirtualMeters;
using qlxbox::measure::Amplifier;
using qlxbox::measure::MeasureResult;
using qlxbox::measure::MeasureWhat;

// The virtual instrument loaded as the program loads it, written to with the program's
// own frames.
class SimBox {
public:
    explicit SimBox(const std::string& statePath) {
        // Settings left over in the surrounding environment would change how the instrument
        // behaves, so they are cleared before the library is loaded and opened.
        for (const char* name : {"QLXSIM_LOG", "QLXSIM_DEVICES", "QLXSIM_FAULT", "QLXSIM_CONTROL"}) unsetenv(name);
        setenv("QLXSIM_STATE", statePath.c_str(), 1);
        // RTLD_LOCAL keeps the library's FT_ names out of the global symbols; they are reached
        // only through the pointers looked up below.
        void* library = dlopen(QLX_SIM_DIR "/libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            ADD_FAILURE() << dlerror();
            return;
        }
        open_ = reinterpret_cast<FT_OpenFn>(dlsym(library, "FT_Open"));
        write_ = reinterpret_cast<FT_WriteFn>(dlsym(library, "FT_Write"));
        close_ = reinterpret_cast<FT_CloseFn>(dlsym(library, "FT_Close"));
        EXPECT_EQ(open_(0, &handle_), 0u);
    }
    ~SimBox() {
        if (handle_) close_(handle_);
        // The variable belongs to the whole process, so it is removed here and a later test does
        // not write to this test's path.
        unsetenv("QLXSIM_STATE");
    }

    // The encoder takes no arguments: it reads gSettings and leaves the bytes in gFrame, so the
    // settings must be filled in before it runs and the frame written after. A zero DacZero keeps
    // the code free of an offset. The assertions leave only this function, not the calling test.
    void Write(int ig, int id, double volts) {
        qlxbox::core::gSettings.IgRange = ig;
        qlxbox::core::gSettings.IdRange = id;
        qlxbox::core::gSettings.VdVolts = volts;
        qlxbox::core::gSettings.DacZero = 0;
        qlxbox::link::EncodeControlFrame();
        FT_DWORD written = 0;
        ASSERT_EQ(write_(handle_, qlxbox::core::gFrame.Buffer.data(), static_cast<FT_DWORD>(qlxbox::core::gFrame.Count),
                         &written),
                  0u);
        ASSERT_EQ(written, static_cast<FT_DWORD>(qlxbox::core::gFrame.Count));
    }

private:
    FT_OpenFn open_ = nullptr;
    FT_WriteFn write_ = nullptr;
    FT_CloseFn close_ = nullptr;
    FT_HANDLE handle_ = nullptr;
};

// The road straight to the box: every range change is one frame written at once.
class SimRoad final : public qlxbox::measure::MeasureRoad {
public:
    explicit SimRoad(SimBox& box) : box_(box) {}
    // A frame has been written in full by the time Send returns, so nothing is ever pending and
    // the range in force is simply the one remembered below.
    bool Idle() override { return true; }
    int RangeInForce(Amplifier a) override { return a == Amplifier::Id ? id : ig; }
    bool SubmitRange(Amplifier a, int option) override {
        (a == Amplifier::Id ? id : ig) = option;
        Send();
        return true;
    }
    void SetVolts(double v) {
        volts = v;
        Send();
    }
    // A frame carries both ranges and the voltage together, so changing one of them sends the
    // other two again with their present values.
    void Send() { box_.Write(ig, id, volts); }

    int ig = 0;
    int id = 0;
    double volts = 0;

private:
    // Held by reference: the box has to outlive the road, so the tests declare it first.
    SimBox& box_;
};

class VirtualBench : public ::testing::Test {
protected:
    // The path lies in a temporary directory made anew for each test, so no state file is carried
    // from one test to another.
    std::string StatePath() const { return dir_.filePath("box.state").toStdString(); }

    // Turns the callback into a return value by running the event loop until the result arrives.
    // If the wait ends without one, the caller gets a default-constructed result.
    MeasureResult Measure(qlxbox::measure::Measurement& measurement, MeasureWhat what) {
        std::optional<MeasureResult> result;
        measurement.Measure(what, [&](const MeasureResult& r) { result = r; });
        metertest::WaitFor([&] { return result.has_value(); });
        return result.value_or(MeasureResult{});
    }

    QTemporaryDir dir_;
};

TEST_F(VirtualBench, TheInstrumentPublishesTheBoxStateItDecoded) {
    // The same reader is used before and after the file appears, so an early miss must not stop it
    // from finding the file later.
    qlxsim::BoxStateReader reader(StatePath());
    EXPECT_FALSE(reader.Read()) << "no file yet";
    SimBox box(StatePath());
    box.Write(1, 2, 1.25);
    auto state = reader.Read();
    ASSERT_TRUE(state);
    // The middle code 2048 stands for 0 V and 500 steps for 1.25 V, which is 2.5 mV a step. The
    // frame below goes to the other end: -5.12 V is 2048 steps down, so code 0.
    EXPECT_EQ(state->code, 2048 + 500);
    EXPECT_EQ(state->volts, 1.25);
    EXPECT_EQ(state->ig, 1);
    EXPECT_EQ(state->id, 2);
    // Only the increase from one write to the next is checked, not the number the count starts
    // from.
    const auto first = state->updates;
    box.Write(0, 0, -5.12);
    state = reader.Read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->code, 0);
    EXPECT_EQ(state->volts, -5.12);
    EXPECT_EQ(state->ig, 0);
    EXPECT_EQ(state->id, 0);
    EXPECT_EQ(state->updates, first + 1);
    // The same frame again is another latched word: the count goes on.
    box.Write(0, 0, -5.12);
    EXPECT_EQ(reader.Read()->updates, first + 2);
}

TEST_F(VirtualBench, WithoutTheVariableNoStateIsKept) {
    {
        SimBox box(StatePath());
        // The box was opened with the variable set, so opening alone must create no file, and the
        // write has to look at the variable afresh and not at a value kept from the opening.
        unsetenv("QLXSIM_STATE");
        box.Write(0, 0, 1.0);
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(StatePath())));
}

TEST_F(VirtualBench, SeededNoiseRepeats) {
    const auto readings = [&](const char* seed) {
        // Each call starts the meters anew, so the noise begins again from its seed. Runs with the
        // same seed must agree to the last bit.
        VirtualMeters meters({"--listen", "id", "--noise", "0.01", "--seed", seed});
        auto meter = platform::MakeMeter(meters.Address("id"));
        std::vector<double> values;
        for (int i = 0; i < 3; ++i) values.push_back(metertest::AskNumber(*meter, "READ?").number.value);
        return values;
    };
    const auto first = readings("42");
    EXPECT_EQ(first, readings("42"));
    EXPECT_NE(first, readings("43"));
    // No state file is given, so without noise the readings would be exactly 0.
    for (double v : first) EXPECT_NE(v, 0.0);
}

TEST_F(VirtualBench, AResistorReadsVOverRWithinOnePercent) {
    VirtualMeters meters({"--listen", "id", "--device", "resistor:10k", "--state", QString::fromStdString(StatePath()),
                          "--noise", "1e-4", "--seed", "7"});
    SimBox box(StatePath());
    SimRoad road(box);
    // Starts on the coarsest range. Setting the field writes nothing by itself; the first SetVolts
    // sends it with the voltage.
    road.id = 2;
    std::shared_ptr<platform::Meter> idMeter = platform::MakeMeter(meters.Address("id"));
    qlxbox::measure::Measurement measurement(road);
    qlxbox::measure::MeasureSettings settings;
    // No settling time is needed, because the state is already published when the write returns.
    settings.settleMs = 0;
    settings.average = 3;
    measurement.SetSettings(settings);
    measurement.SetMeters(idMeter, nullptr);
    for (double volts : {-1.0, -0.5, -0.1, 0.1, 0.25, 0.5, 1.0}) {
        SCOPED_TRACE(volts);
        road.SetVolts(volts);
        const MeasureResult r = Measure(measurement, MeasureWhat::Id);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_TRUE(r.id.valid());
        const double expected = volts / 10e3;
        // One percent of the expected current, but at least 1 nA: at 0.1 V the resistor passes 10
        // uA, so 0.1 uA is allowed.
        EXPECT_LE(std::abs(r.id.amperes - expected), std::max(0.01 * std::abs(expected), 1e-9))
            << r.id.amperes << " on range " << r.id.range;
        EXPECT_EQ(r.id.range, road.id) << "the range read on is the one in force";
    }
}

TEST_F(VirtualBench, ADiodeStepsThroughTheRanges) {
    VirtualMeters meters(
        {"--listen", "id", "--device", "diode:is=1e-12,n=1.5", "--state", QString::fromStdString(StatePath())});
    SimBox box(StatePath());
    SimRoad road(box);
    std::shared_ptr<platform::Meter> idMeter = platform::MakeMeter(meters.Address("id"));
    qlxbox::measure::Measurement measurement(road);
    qlxbox::measure::MeasureSettings settings;
    settings.settleMs = 0;
    measurement.SetSettings(settings);
    measurement.SetMeters(idMeter, nullptr);
    std::set<int> ranges;
    // The current runs from about 0.4 uA at 0.5 V to about 3.3 mA at 0.85 V. Starting high makes
    // the measurement climb from range 0, and the drops to 0.6 and 0.5 make it come down again.
    for (double volts : {0.85, 0.6, 0.7, 0.8, 0.85, 0.5}) {
        SCOPED_TRACE(volts);
        road.SetVolts(volts);
        const MeasureResult r = Measure(measurement, MeasureWhat::Id);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_TRUE(r.id.valid()) << r.id.volts << " on range " << r.id.range;
        ranges.insert(r.id.range);
        const double model = 1e-12 * std::expm1(volts / (1.5 * 0.025852));
        // The tolerance is relative, as a fixed one would be meaningless over currents that differ
        // some 8000 times.
        EXPECT_NEAR(r.id.amperes, model, 0.02 * model) << "on range " << r.id.range;
    }
    EXPECT_EQ(ranges, (std::set<int>{0, 1, 2}));
}

TEST_F(VirtualBench, ASaturatedCoarsestRangeIsFlaggedNotConverted) {
    VirtualMeters meters(
        {"--listen", "id", "--device", "resistor:100", "--state", QString::fromStdString(StatePath())});
    SimBox box(StatePath());
    SimRoad road(box);
    std::shared_ptr<platform::Meter> idMeter = platform::MakeMeter(meters.Address("id"));
    qlxbox::measure::Measurement measurement(road);
    qlxbox::measure::MeasureSettings settings;
    settings.settleMs = 0;
    measurement.SetSettings(settings);
    measurement.SetMeters(idMeter, nullptr);
    road.SetVolts(2.0);  // 20 mA: 20 V on the coarsest range, which rails at 10 V
    const MeasureResult r = Measure(measurement, MeasureWhat::Both);
    // Saturation is not a failure: the result stays ok and is marked over. The current is NaN so
    // that the railed 10 V is not taken for 10 mA.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.id.range, 2);
    EXPECT_TRUE(r.id.over);
    EXPECT_TRUE(std::isnan(r.id.amperes));
    EXPECT_DOUBLE_EQ(r.id.volts, 10.0);
    EXPECT_EQ(qlxbox::measure::FormatMeasureAnswer(r),
              "Id = NaN; Ig = NaN; IdRange = 2; IgRange = 0; IdVolts = 1.00000E+01; IgVolts = NaN; Over = 1");
}

TEST_F(VirtualBench, TheGateSupplySetsTheTransistorTheMetersRead) {
    VirtualMeters meters({"--listen", "id", "--listen", "ig", "--listen", "gate", "--device",
                          "nmos:vth=1.0,k=2e-4,lambda=0.02,rg=1e9", "--state", QString::fromStdString(StatePath())},
                         3);
    SimBox box(StatePath());
    SimRoad road(box);
    std::shared_ptr<platform::Meter> idMeter = platform::MakeMeter(meters.Address("id"));
    std::shared_ptr<platform::Meter> igMeter = platform::MakeMeter(meters.Address("ig"));
    // The supply is driven by the test itself and is not handed to the measurement, which only
    // gets the two current meters.
    auto supply = platform::MakeMeter(meters.Address("gate"));
    qlxbox::measure::Measurement measurement(road);
    qlxbox::measure::MeasureSettings settings;
    settings.settleMs = 0;
    measurement.SetSettings(settings);
    measurement.SetMeters(idMeter, igMeter);
    road.SetVolts(1.0);
    struct Case {
        double gate;
        double id;
        double ig;
    };
    // Saturation at vgs 2: k/2 (vgs - vth)^2 (1 + lambda vds); triode at vgs 3.
    const Case cases[] = {{2.0, 1e-4 * 1.02, 2e-9}, {3.0, 2e-4 * (2.0 - 0.5) * 1.02, 3e-9}, {0.5, 0.0, 0.5e-9}};
    // The drain stays at 1 V. Gate 2 gives 1 V of overdrive, just saturated, so 1.02e-4 A; gate 3
    // gives 2 V, so 3.06e-4 A; gate 0.5 is below the threshold. The gate current is the gate
    // voltage over 1e9 ohms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate);
        std::optional<platform::MeterAnswer> sent;
        supply->send("VOLT " + std::to_string(c.gate), [&](const platform::MeterAnswer& a) { sent = a; });
        // The supply has its own connection, so nothing orders its command against the readings of
        // the others. Waiting for VOLT? makes sure the new gate voltage is in force before the
        // measurement starts.
        EXPECT_EQ(platform::ParseScpiNumber(metertest::Ask(*supply, "VOLT?").text).value, c.gate);
        const MeasureResult r = Measure(measurement, MeasureWhat::Both);
        ASSERT_TRUE(r.ok) << r.error;
        // The 1 nA floor is for the transistor that is off, where one percent of zero would allow
        // no deviation.
        EXPECT_NEAR(r.id.amperes, c.id, std::max(0.01 * c.id, 1e-9));
        EXPECT_NEAR(r.ig.amperes, c.ig, 0.01 * c.ig);
    }
}

}  // namespace
