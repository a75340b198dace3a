// The amplifiers' ranges and what a meter's volts mean in amperes: the one place of the
// conversion and of the over-range rule.
#pragma once

namespace qlxbox::measure {

enum class Amplifier { Ig, Id };

constexpr int RangeOptions = 3;  // options 0..2, 0 the finest (most sensitive)
constexpr int FinestRange = 0;
constexpr int CoarsestRange = RangeOptions - 1;

// The amplifier's output at full scale, volts either way.
constexpr double DefaultFullScaleVolts = 10.0;
// A reading at or beyond this share of full scale is over range.
constexpr double OverRangeShare = 0.98;

// Microamperes per volt of an option (Ig 1, 10, 100; Id 10, 100, 1000): the one table of
// the ranges, from which the conversion and every caption of a range come; 0 for an
// option that does not exist.
constexpr int MicroampsPerVolt(Amplifier amplifier, int option) {
    constexpr int ig[RangeOptions] = {1, 10, 100};
    constexpr int id[RangeOptions] = {10, 100, 1000};
    if (option < 0 || option >= RangeOptions) return 0;
    return amplifier == Amplifier::Ig ? ig[option] : id[option];
}

// The same in amperes per volt.
double AmperesPerVolt(Amplifier amplifier, int option);

// Meter volts as amperes on that range. Only for readings that are not over range.
double CurrentAmperes(Amplifier amplifier, int option, double volts);

// At or beyond OverRangeShare of full scale either way, or not a finite number.
bool IsOverRange(double volts, double fullScaleVolts);

const char* AmplifierName(Amplifier amplifier);  // "Id", "Ig"

}  // namespace qlxbox::measure
