// Meter answers read as numbers: exact values, exponents, signs, overloads, junk.
#include "platform/meter/ScpiNumber.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Kind = platform::ScpiNumber::Kind;

// One answer text with the kind and number it must give. The value is compared for overloads too,
// so such a row carries the signed number read, or HUGE_VAL with its sign when the text is beyond
// a double.
struct NumberCase {
    const char* text;
    Kind kind;
    double value;
};

TEST(ScpiNumber, AnswersAreReadExactly) {
    // The rows fix the borders. 9.89999E+37 is still a value while 9.9E37 of either sign is an
    // overload. Too small is no error: 1E-400 reads as the value 0. The last row has about 1.2e29
    // before an exponent of 300, so about 1.2e329, which overflows although the exponent alone
    // would fit.
    const NumberCase cases[] = {
        {"+1.23456789E+00", Kind::Value, 1.23456789},
        {"+1.23456789E+00\n", Kind::Value, 1.23456789},
        {"+1.23456789E+00\r\n", Kind::Value, 1.23456789},
        {" -4.99999000E-03 ", Kind::Value, -4.99999e-3},
        {"-1.0e-9", Kind::Value, -1.0e-9},
        {"1E3", Kind::Value, 1000},
        {"1e+3", Kind::Value, 1000},
        {"42", Kind::Value, 42},
        {"-0", Kind::Value, 0},
        {".5", Kind::Value, 0.5},
        {"5.", Kind::Value, 5},
        {"+.25E-1", Kind::Value, 0.025},
        {"0.000000000000000001", Kind::Value, 1e-18},
        {"1E-400", Kind::Value, 0},
        {"9.89999E+37", Kind::Value, 9.89999e37},
        {"+9.90000000E+37", Kind::Overload, 9.9e37},
        {"9.9E37", Kind::Overload, 9.9e37},
        {"-9.9E37", Kind::Overload, -9.9e37},
        {"9.91E37", Kind::Overload, 9.91e37},
        {"1E400", Kind::Overload, HUGE_VAL},
        {"-123456789012345678901234567890E300", Kind::Overload, -HUGE_VAL},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto number = platform::ParseScpiNumber(c.text);
        EXPECT_EQ(number.kind, c.kind);
        EXPECT_EQ(number.value, c.value);  // exactly: the nearest double, as the text says
        // An overload keeps its number and is still not valid, so a caller has to ask valid() or
        // look at the kind before using the value.
        EXPECT_EQ(number.valid(), c.kind == Kind::Value);
    }
    // -0.0 and 0.0 compare equal, so the "-0" row above cannot show that the sign survives; the
    // sign bit can.
    EXPECT_TRUE(std::signbit(platform::ParseScpiNumber("-0.0").value));
}

TEST(ScpiNumber, JunkIsRefused) {
    // Blanks around a number are accepted, but a blank, comma or unit inside the text is not.
    // Hexadecimal, inf and nan are listed because strtod would take them. The "\x01" "1" literal
    // is split because a hex escape swallows all hex digits after it, and "\x011" would be one
    // character.
    for (const char* junk : {"",
                             " ",
                             "\n",
                             "+",
                             "-",
                             ".",
                             "E5",
                             "+E5",
                             "1E",
                             "1E+",
                             "1.2.3",
                             "1,2",
                             "1.0,2.0",
                             "1.0 V",
                             "1.0V",
                             "--1",
                             "+-1",
                             "1e5e5",
                             "0x10",
                             "#H10",
                             "inf",
                             "-inf",
                             "nan",
                             "NaN",
                             "ERROR",
                             "garbage",
                             "1 2",
                             "\x01"
                             "1",
                             "1\x7f",
                             "१"}) {
        SCOPED_TRACE(junk);
        const auto number = platform::ParseScpiNumber(junk);
        EXPECT_EQ(number.kind, Kind::Junk);
        EXPECT_FALSE(number.valid());
    }
}

}  // namespace
