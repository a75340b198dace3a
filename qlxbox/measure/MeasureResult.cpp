/*
 * Writes measurement results as the endpoint's answer lines. Both answer forms draw their numbers
 * from one formatter, so a missing or over-range current reads NaN in either.
 */
#include "qlxbox/measure/MeasureResult.h"

#include <charconv>
#include <cmath>

namespace qlxbox::measure {

namespace {

// Anything other than Id is taken as Ig.
const AmplifierResult& Of(const MeasureResult& result, Amplifier amplifier) {
    return amplifier == Amplifier::Id ? result.id : result.ig;
}

}  // namespace

// For example, 0.00012345 is written as 1.23450E-04.
std::string FormatScientific(double value) {
    if (!std::isfinite(value)) return "NaN";
    if (value == 0) value = 0;  // no "-0"
    // to_chars ignores the locale; five decimals are six significant digits.
    char text[40];
    // The longest result, a sign, six digits, a point and a three-digit exponent, takes 13
    // characters, well within the buffer.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 5);
    if (error != std::errc()) return "NaN";
    std::string out(text, end);
    for (char& c : out) {
        if (c == 'e') c = 'E';
    }
    return out;
}

// Over is this amplifier's own flag, and the volts are given even when the current is NaN.
std::string FormatAmplifierAnswer(Amplifier amplifier, const MeasureResult& result) {
    const AmplifierResult& a = Of(result, amplifier);
    const std::string name = AmplifierName(amplifier);
    return name + " = " + FormatScientific(a.valid() ? a.amperes : NAN) + "; " + name +
           "Range = " + std::to_string(a.range) + "; " + name + "Volts = " + FormatScientific(a.volts) +
           "; Over = " + (a.over ? "1" : "0");
}

// The single Over flag is 1 when either amplifier was over range; the NaN current shows which.
std::string FormatMeasureAnswer(const MeasureResult& r) {
    const auto amperes = [](const AmplifierResult& a) { return FormatScientific(a.valid() ? a.amperes : NAN); };
    return "Id = " + amperes(r.id) + "; Ig = " + amperes(r.ig) + "; IdRange = " + std::to_string(r.id.range) +
           "; IgRange = " + std::to_string(r.ig.range) + "; IdVolts = " + FormatScientific(r.id.volts) +
           "; IgVolts = " + FormatScientific(r.ig.volts) + "; Over = " + (r.over() ? "1" : "0");
}

std::string FormatMeasureError(const std::string& reason) { return "ERR meter: " + reason; }

}  // namespace qlxbox::measure
