// A meter's answer read as a number, as SCPI instruments write them (+1.23456789E+00).
#pragma once

#include <string_view>

namespace platform {

// The value at and beyond which an SCPI answer means overload (9.9E37) or not a number
// (9.91E37), not a measurement.
constexpr double ScpiOverloadValue = 9.9e37;

struct ScpiNumber {
    enum class Kind { Value, Overload, Junk };
    Kind kind = Kind::Junk;
    double value = 0;  // the number read, also for an overload

    bool valid() const { return kind == Kind::Value; }
};

// One decimal number, blanks (and the line end) around it allowed: an optional sign,
// digits with at most one point, an optional exponent (E or e, optional sign, digits).
// Anything else (units, lists, inf, nan, hexadecimal) is junk.
ScpiNumber ParseScpiNumber(std::string_view text);

}  // namespace platform
