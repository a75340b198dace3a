/*
 * Computes the currents of a modelled resistor, diode or square-law transistor and reads such a
 * model from a short text. The parser starts from the struct's defaults, overwrites what the text
 * names and hands back either a model or an error message, never both. It refuses a resistance,
 * saturation current or ideality that is not positive, so the current formulas can divide without
 * checking. The two range tables turn an amplifier option into amperes per volt, by which a caller
 * divides a current to get the output voltage.
 */
#include "sim/meter/DeviceModel.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace qlxsim {

namespace {

constexpr double ThermalVolts = 0.025852;  // kT/q at 300 K

// Reads the whole text or nothing: "10k" loses its suffix, gives 10 and returns 10000, while
// "10kx", a bare "k" and infinity give no value. Case matters, since m is 1e-3 and M is 1e6.
std::optional<double> Number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double scale = 1;
    switch (text.back()) {
    case 'p': scale = 1e-12; break;
    case 'n': scale = 1e-9; break;
    case 'u': scale = 1e-6; break;
    case 'm': scale = 1e-3; break;
    case 'k': scale = 1e3; break;
    case 'M': scale = 1e6; break;
    case 'G': scale = 1e9; break;
    default: break;
    }
    // No suffix has a scale of 1, so any other scale means the last character was one.
    if (scale != 1) text.remove_suffix(1);
    const std::string plain(text);
    char* end = nullptr;
    const double value = std::strtod(plain.c_str(), &end);
    if (plain.empty() || end != plain.c_str() + plain.size() || !std::isfinite(value)) return std::nullopt;
    return value * scale;
}

// The square-law transistor with its source at 0 V, for drain volts >= 0.
double NmosForward(const DeviceModel& m, double vgs, double vds) {
    // With threshold 1, gain 2e-4, lambda 0 and 3 V on the gate, overdrive is 2: 1 V on the drain
    // gives 3e-4 A, and 5 V, past the overdrive, gives 4e-4 A.
    const double overdrive = vgs - m.threshold;
    if (overdrive <= 0) return 0;
    // Applied on both branches so that the current has no step where vds equals the overdrive.
    const double modulation = 1 + m.lambda * vds;
    if (vds < overdrive) return m.gain * (overdrive * vds - vds * vds / 2) * modulation;
    return m.gain / 2 * overdrive * overdrive * modulation;
}

}  // namespace

double DeviceModel::DrainAmperes(double drainVolts, double gateVolts) const {
    switch (kind) {
    case Kind::Resistor: return drainVolts / ohms;
    // expm1 keeps its precision near 0 V, where exp(x) - 1 would cancel most of the digits.
    case Kind::Diode: return saturation * std::expm1(drainVolts / (ideality * ThermalVolts));
    case Kind::Nmos:
        // Below 0 V the drain acts as the source: the same law, drain and source swapped.
        if (drainVolts >= 0) return NmosForward(*this, gateVolts, drainVolts);
        // Gate 3 V and drain -1 V become vgs 4 and vds 1; with the defaults that is 5e-4 A,
        // returned as -5e-4.
        return -NmosForward(*this, gateVolts - drainVolts, -drainVolts);
    }
    return 0;
}

double DeviceModel::GateAmperes(double gateVolts) const {
    return kind == Kind::Nmos && gateOhms > 0 ? gateVolts / gateOhms : 0.0;
}

DeviceModelParse ParseDeviceModel(std::string_view text) {
    DeviceModelParse parse;
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    DeviceModel model;
    if (kind == "resistor") {
        model.kind = DeviceModel::Kind::Resistor;
        const auto ohms = Number(rest);
        if (!ohms || *ohms <= 0) {
            parse.error = "resistor: give its resistance, as in resistor:10k";
            return parse;
        }
        model.ohms = *ohms;
        parse.model = model;
        return parse;
    }
    if (kind == "diode") {
        model.kind = DeviceModel::Kind::Diode;
    } else if (kind == "nmos") {
        model.kind = DeviceModel::Kind::Nmos;
    } else {
        parse.error = "unknown device '" + std::string(kind) + "': resistor, diode or nmos";
        return parse;
    }
    // An empty list leaves the defaults, a repeated key takes its last value and a trailing comma
    // is accepted, but an empty item between two commas is an error.
    std::string_view items = rest;
    while (!items.empty()) {
        const std::size_t comma = items.find(',');
        const std::string_view item = items.substr(0, comma);
        items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        const std::size_t equals = item.find('=');
        const std::string key(item.substr(0, equals));
        const auto value = equals == std::string_view::npos ? std::nullopt : Number(item.substr(equals + 1));
        double* field = nullptr;
        if (model.kind == DeviceModel::Kind::Diode) {
            field = key == "is" ? &model.saturation : key == "n" ? &model.ideality : nullptr;
        } else {
            field = key == "vth"      ? &model.threshold
                    : key == "k"      ? &model.gain
                    : key == "lambda" ? &model.lambda
                    : key == "rg"     ? &model.gateOhms
                                      : nullptr;
        }
        if (!field || !value) {
            parse.error = "cannot read '" + std::string(item) + "' of " + std::string(kind);
            return parse;
        }
        *field = *value;
    }
    // Checked once the list is read, so that the order of the keys does not matter.
    if (model.kind == DeviceModel::Kind::Diode && (model.saturation <= 0 || model.ideality <= 0)) {
        parse.error = "diode: is and n must be positive";
        return parse;
    }
    parse.model = model;
    return parse;
}

double IgAmperesPerVolt(int option) {
    static constexpr double ranges[] = {1e-6, 10e-6, 100e-6};
    // 0 stands for no range in force; callers must test for it before dividing.
    return option >= 0 && option <= 2 ? ranges[option] : 0;
}

double IdAmperesPerVolt(int option) {
    static constexpr double ranges[] = {10e-6, 100e-6, 1000e-6};
    return option >= 0 && option <= 2 ? ranges[option] : 0;
}

}  // namespace qlxsim
