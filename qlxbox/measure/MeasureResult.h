// What one measurement found, and the endpoint's text for it.
#pragma once

#include "qlxbox/measure/Ranges.h"

#include <limits>
#include <string>

namespace qlxbox::measure {

struct AmplifierResult {
    bool present = false;  // a meter was read for this amplifier
    bool over = false;     // a sample was over range: amperes are not valid
    int range = 0;         // the option read on; for an amplifier without a meter, the one in force
    double volts = std::numeric_limits<double>::quiet_NaN();        // mean of the samples
    double voltsSpread = std::numeric_limits<double>::quiet_NaN();  // their standard deviation
    double amperes = std::numeric_limits<double>::quiet_NaN();      // NaN when over range or absent
    double amperesSpread = std::numeric_limits<double>::quiet_NaN();
    int samples = 0;
    int rangeChanges = 0;  // auto-range steps taken for this reading

    bool valid() const { return present && !over; }
};

struct MeasureResult {
    bool ok = false;
    std::string error;  // the reason, naming the meter's address, when not ok
    AmplifierResult id;
    AmplifierResult ig;

    bool over() const { return id.over || ig.over; }
};

// "Id = 1.23450E-04; Ig = -3.21000E-09; IdRange = 1; IgRange = 0; IdVolts = 1.23450E+00;
// IgVolts = -3.21000E-03; Over = 0": E notation with six significant digits, NaN for a
// current that is over range or has no meter, a point whatever the locale.
std::string FormatMeasureAnswer(const MeasureResult& result);
// One amplifier: "Id = 1.23450E-04; IdRange = 1; IdVolts = 1.23450E+00; Over = 0".
std::string FormatAmplifierAnswer(Amplifier amplifier, const MeasureResult& result);
// "ERR meter: <reason>".
std::string FormatMeasureError(const std::string& reason);

// A number as the answers write it: 1.23450E-04, NaN for anything not finite.
std::string FormatScientific(double value);

}  // namespace qlxbox::measure
