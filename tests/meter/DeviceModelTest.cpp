// qlxsim-meter's device models: what they read from their text and the currents they give.
#include "sim/meter/DeviceModel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qlxsim::DeviceModel;
using qlxsim::ParseDeviceModel;

TEST(DeviceModel, ModelsAreReadWithTheirParameters) {
    const auto resistor = ParseDeviceModel("resistor:10k");
    ASSERT_TRUE(resistor.model) << resistor.error;
    EXPECT_EQ(resistor.model->kind, DeviceModel::Kind::Resistor);
    // The comparison is exact, so a suffix must scale to the very double the literal gives: k is
    // 1e3 here, and M is 1e6 and G is 1e9 below.
    EXPECT_EQ(resistor.model->ohms, 10e3);
    EXPECT_EQ(ParseDeviceModel("resistor:2.2M").model->ohms, 2.2e6);
    EXPECT_EQ(ParseDeviceModel("resistor:470").model->ohms, 470);

    const auto diode = ParseDeviceModel("diode:is=1e-12,n=1.5");
    ASSERT_TRUE(diode.model) << diode.error;
    EXPECT_EQ(diode.model->saturation, 1e-12);
    EXPECT_EQ(diode.model->ideality, 1.5);

    const auto nmos = ParseDeviceModel("nmos:vth=1.0,k=2e-4,lambda=0.02,rg=1G");
    ASSERT_TRUE(nmos.model) << nmos.error;
    EXPECT_EQ(nmos.model->threshold, 1.0);
    EXPECT_EQ(nmos.model->gain, 2e-4);
    EXPECT_EQ(nmos.model->lambda, 0.02);
    EXPECT_EQ(nmos.model->gateOhms, 1e9);

    // The bad texts cover a missing kind, value or colon, zero and negative values, an unknown
    // suffix, kind or key, a key without a value, and a diode key given to an nmos. Each must
    // leave the model empty and say why.
    for (const char* bad : {"", "resistor", "resistor:", "resistor:0", "resistor:-5", "resistor:10q", "capacitor:1u",
                            "diode:is=0", "diode:x=1", "diode:is", "nmos:vth=one", "nmos:is=1e-12"}) {
        SCOPED_TRACE(bad);
        const auto parse = ParseDeviceModel(bad);
        EXPECT_FALSE(parse.model);
        EXPECT_FALSE(parse.error.empty());
    }
}

TEST(DeviceModel, CurrentsFollowTheirLaws) {
    const DeviceModel r = *ParseDeviceModel("resistor:10k").model;
    EXPECT_DOUBLE_EQ(r.DrainAmperes(1.0, 0), 1e-4);
    EXPECT_DOUBLE_EQ(r.DrainAmperes(-0.5, 0), -5e-5);

    const DeviceModel d = *ParseDeviceModel("diode:is=1e-12,n=1.5").model;
    EXPECT_EQ(d.DrainAmperes(0, 0), 0);
    // 0.6 / (1.5 * 0.025852) is about 15.47, so the current is about 5.2e-6 A, and the tolerance
    // leaves room for rounding only.
    EXPECT_NEAR(d.DrainAmperes(0.6, 0), 1e-12 * std::expm1(0.6 / (1.5 * 0.025852)), 1e-18);
    EXPECT_NEAR(d.DrainAmperes(-1.0, 0), -1e-12, 1e-20);  // reverse: the saturation current

    const DeviceModel m = *ParseDeviceModel("nmos:vth=1.0,k=2e-4,lambda=0.02").model;
    struct Case {
        double vds, vgs, amperes;
    };
    // With vth 1.0, vgs 3 leaves 2 V of overdrive; vds 0.5 is below that, so triode gives 2e-4 *
    // (2 * 0.5 - 0.125) * 1.01. In the last row the drain acts as source, so the overdrive is 2.0
    // + 0.5 - 1.0 = 1.5 and the sign turns negative.
    const Case cases[] = {
        {1.0, 0.5, 0.0},                                  // off
        {2.0, 2.0, 1e-4 * 1.04},                          // saturation
        {0.5, 3.0, 2e-4 * (1.0 - 0.125) * 1.01},          // triode
        {-0.5, 2.0, -2e-4 * (1.5 * 0.5 - 0.125) * 1.01},  // drain below source: the roles swap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vds) + " " + std::to_string(c.vgs));
        EXPECT_NEAR(m.DrainAmperes(c.vds, c.vgs), c.amperes, 1e-15);
    }
    // This model text has no rg, and without it the gate draws exactly nothing.
    EXPECT_EQ(m.GateAmperes(2.0), 0.0);
}

}  // namespace
