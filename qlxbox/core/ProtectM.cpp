/*
 * Holds drain voltages within gProtection's limit and splits a change into frames. The limit
 * checks read gProtection at each call; the ramp functions take the slew as an argument and don't
 * apply the limit. They share StepsNeeded, so they agree on where a ramp ends.
 */
#include "qlxbox/core/ProtectM.h"

#include "qlxbox/core/Numbers.h"

#include <algorithm>
#include <cmath>

namespace qlxbox::core {

namespace {

// Below the converter's resolution (2.5 mV): differences this small are float noise of
// the steps' sums, not a part of a step.
constexpr double Tolerance = 1e-9;

// Goes through the written text, so 1.2346 becomes the very double that "1.235" reads back as.
double ThreeDecimals(double volts) { return LeadingNumber(FormatFixed(volts, 3)); }

// Frames needed from held to target, the last one included.
long StepsNeeded(double held, double target, double slew) {
    const double change = std::fabs(target - held);
    if (slew <= 0 || change <= slew + Tolerance) return 1;
    // Without Tolerance, a quotient a hair above 3 would give 4 steps.
    return static_cast<long>(std::ceil(change / slew - Tolerance));
}

}  // namespace

double ValidVdLimit(double volts) { return ThreeDecimals(std::clamp(volts, 0.0, NoVdLimit)); }

double ValidVdSlew(double volts) {
    if (volts <= 0) return SlewOff;
    return std::max(ThreeDecimals(std::min(volts, MaxVdSlew)), 0.001);
}

bool VdLimitInForce() { return gProtection.VdLimit < NoVdLimit; }

double LimitedVolts(double volts) {
    if (!VdLimitInForce()) return volts;
    return std::clamp(volts, -gProtection.VdLimit, gProtection.VdLimit);
}

bool VdRangeAllowed(double from, double to) {
    if (!VdLimitInForce()) return true;
    // The ends suffice: no voltage between them has a larger magnitude.
    return std::max(std::fabs(from), std::fabs(to)) <= gProtection.VdLimit + Tolerance;
}

bool RampNeeded(double held, double target, double slew) { return StepsNeeded(held, target, slew) > 1; }

double NextRampVolts(double held, double target, double slew) {
    const long steps = StepsNeeded(held, target, slew);
    if (steps <= 1) return target;
    return held + (target - held) / static_cast<double>(steps);
}

// From 0 to 1 at slew 0.4: 0.333, 0.667, 1.
std::vector<double> RampSteps(double held, double target, double slew) {
    std::vector<double> steps;
    double volts = held;
    while (RampNeeded(volts, target, slew)) {
        volts = NextRampVolts(volts, target, slew);
        steps.push_back(volts);
    }
    // Pushed exactly, free of summing error; also the sole entry when no ramp is needed.
    steps.push_back(target);
    return steps;
}

}  // namespace qlxbox::core
