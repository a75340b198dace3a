#include "qlxbox/measure/Ranges.h"

#include <cmath>

namespace qlxbox::measure {

double AmperesPerVolt(Amplifier amplifier, int option) {
    // A division by the exact 1e6 rounds once: the nearest double to 1e-6, 1e-5, ...
    return MicroampsPerVolt(amplifier, option) / 1e6;
}

double CurrentAmperes(Amplifier amplifier, int option, double volts) {
    return volts * AmperesPerVolt(amplifier, option);
}

bool IsOverRange(double volts, double fullScaleVolts) {
    return !std::isfinite(volts) || std::abs(volts) >= OverRangeShare * fullScaleVolts;
}

const char* AmplifierName(Amplifier amplifier) { return amplifier == Amplifier::Ig ? "Ig" : "Id"; }

}  // namespace qlxbox::measure
