#include "qlxbox/measure/Ranges.h"

#include <cmath>

namespace qlxbox {

double AmperesPerVolt(Amplifier amplifier, int option) {
    // The parameter window's captions, option by option.
    static constexpr double ig[RangeOptions] = {1e-6, 10e-6, 100e-6};
    static constexpr double id[RangeOptions] = {10e-6, 100e-6, 1000e-6};
    if (option < 0 || option >= RangeOptions) return 0;
    return amplifier == Amplifier::Ig ? ig[option] : id[option];
}

double CurrentAmperes(Amplifier amplifier, int option, double volts) {
    return volts * AmperesPerVolt(amplifier, option);
}

bool IsOverRange(double volts, double fullScaleVolts) {
    return !std::isfinite(volts) || std::abs(volts) >= OverRangeShare * fullScaleVolts;
}

const char* AmplifierName(Amplifier amplifier) { return amplifier == Amplifier::Ig ? "Ig" : "Id"; }

}  // namespace qlxbox
