// Protection of the device under test: a limit on the drain voltage's magnitude and a
// limit on how far one frame may move it. Both are off by default (limit 5 V, slew 0).
#pragma once

#include <vector>

namespace qlxbox::core {

constexpr double NoVdLimit = 5.0;      // the box's own range: no limit
constexpr double SlewOff = 0.0;        // every change in one frame
constexpr double MaxVdSlew = 5.0;      // a larger step than any change within the range
constexpr int RampStepHundredths = 1;  // between the frames of a ramp: 10 ms

struct Protection {
    double VdLimit = NoVdLimit;  // volts, 0..5: the drain voltage stays within +-VdLimit
    double VdSlew = SlewOff;     // volts, 0..5: the largest step per frame; 0 is off
};
inline Protection gProtection;

// Values as the configuration file and the dialog give them, kept within their ranges
// and to the three decimals they are written with. A slew that would be written as
// 0.000 but was asked for is kept at the smallest that is written as itself.
double ValidVdLimit(double volts);
double ValidVdSlew(double volts);

bool VdLimitInForce();
// volts within +-VdLimit.
double LimitedVolts(double volts);
// Whether a drain voltage that runs from `from` to `to` stays within the limit: what a
// sweep asks before its first point.
bool VdRangeAllowed(double from, double to);

// The next frame's drain voltage on the way from the box's `held` to `target` in steps
// of at most `slew`, equal in size; `target` itself when one step is enough (or the slew
// is off): then no ramp frame is needed.
double NextRampVolts(double held, double target, double slew);
bool RampNeeded(double held, double target, double slew);
// Every frame's drain voltage from `held` to `target`, the last being `target`.
std::vector<double> RampSteps(double held, double target, double slew);

}  // namespace qlxbox::core
