// The device under test on the virtual bench: its drain and gate currents for the drain
// voltage the box applies and the gate voltage a supply sets. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlxsim {

struct DeviceModel {
    enum class Kind { Resistor, Diode, Nmos };
    Kind kind = Kind::Resistor;
    double ohms = 10e3;         // resistor
    double saturation = 1e-12;  // diode: is, amperes
    double ideality = 1.0;      // diode: n
    double threshold = 1.0;     // nmos: vth, volts
    double gain = 2e-4;         // nmos: k, A/V^2
    double lambda = 0.0;        // nmos: channel-length modulation, 1/V
    double gateOhms = 0.0;      // nmos: rg, gate leakage resistance; 0 for none

    double DrainAmperes(double drainVolts, double gateVolts) const;
    double GateAmperes(double gateVolts) const;
};

struct DeviceModelParse {
    std::optional<DeviceModel> model;
    std::string error;
};

// resistor:10k, diode:is=1e-12,n=1.5, nmos:vth=1.0,k=2e-4,lambda=0.02[,rg=1e9]. Numbers
// take an SI suffix (p n u m k M G).
DeviceModelParse ParseDeviceModel(std::string_view text);

// The amplifier's range in amperes per volt: ig and id options 0..2.
double IgAmperesPerVolt(int option);
double IdAmperesPerVolt(int option);

}  // namespace qlxsim
