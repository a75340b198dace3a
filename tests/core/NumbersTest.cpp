// Reading, rounding and writing numbers.
#include "qlxbox/core/Numbers.h"

#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/StringM.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <limits>
#include <string>

namespace qlxbox::core {
namespace {

// Checks text-to-number reading, rounding to 32 and 16 bits, and fixed-decimal writing, mostly by
// running tables of input and expected result through one loop. Doubles are compared exactly, so a
// reader that is off by the last bit fails. Two round trips tie the functions together: Hex8 text
// goes back through LeadingNumber, and FormatFixed text goes through LeadingNumber and ToInt32.
// Two tests replace the process-wide default locale and must put it back before they end.
struct ReadCase {
    const char* text;
    double value;
};

TEST(Numbers, LeadingNumberReadsTheNumberAtTheStart) {
    // Spaces, tabs and line feeds are skipped even between digits, so "1\t0\n0" reads as 100, but
    // a carriage return ends the number: "\r5" gives 0. An exponent counts only when digits follow
    // it, so "1e+" is 1, and D works like E. Text with no number at its start gives 0 rather than
    // an error.
    const ReadCase cases[] = {
        {"1.25", 1.25},
        {"  -1.25", -1.25},
        {"+3", 3},
        {"1 000", 1000},
        {"1\t0\n0", 100},
        {" - 2 . 5", -2.5},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5.", 5},
        {"1.2.3", 1.2},
        {"12abc", 12},
        {"2,5", 2},
        {"1e3", 1000},
        {"1E3", 1000},
        {"1d3", 1000},
        {"1D-2", 0.01},
        {"2.5e+1", 25},
        {"1 e 2", 100},
        {"1e", 1},
        {"1e+", 1},
        {"1ex", 1},
        {"7-", 7},
        {"-0", 0},
        {"007", 7},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"-", 0},
        {".", 0},
        {"-.", 0},
        {"e5", 0},
        {"\r5", 0},
        {"5\r\n", 5},
        {"--5", 0},
        {"0.1", 0.1},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.000000000000000000000000000001", 1e-30},
    };
    // Zero and minus zero compare equal here, so the "-0" row does not pin down the sign of the
    // result.
    for (const ReadCase& c : cases)
        EXPECT_EQ(LeadingNumber(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

TEST(Numbers, LeadingNumberIgnoresTheLocale) {
    // A default-constructed QLocale is the current default, kept here to be restored. The checks
    // are EXPECT, not ASSERT, so a failing one still reaches the restore.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(LeadingNumber(QStringLiteral("1.5")), 1.5);
    // The comma is the German decimal sign, yet it must end the number, leaving 1.
    EXPECT_EQ(LeadingNumber(QStringLiteral("1,5")), 1.0);
    QLocale::setDefault(saved);
}

TEST(Numbers, LeadingNumberOutOfDoubleRange) {
    EXPECT_EQ(LeadingNumber(QStringLiteral("1e400")), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber(QStringLiteral("-1e400")), -std::numeric_limits<double>::infinity());
    // This exponent does not fit in 64 bits, so it must saturate; one that wrapped round could
    // give a finite number.
    EXPECT_EQ(LeadingNumber(QStringLiteral("1e99999999999999999999")), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber(QStringLiteral("1e-400")), 0.0);
    // The value is 1e-325, less than half the smallest subnormal double (about 4.9e-324), so it
    // rounds to zero.
    EXPECT_EQ(LeadingNumber(QStringLiteral("0.00001e-320")), 0.0);
    EXPECT_EQ(LeadingNumber(QStringLiteral("1e-99999999999999999999")), 0.0);
    // A zero mantissa stays zero however large the exponent; multiplying 0 by infinity would give
    // NaN.
    EXPECT_EQ(LeadingNumber(QStringLiteral("0e99999")), 0.0);
}

TEST(Numbers, LeadingNumberHexAndOctal) {
    // The digits form a 32-bit two's complement pattern, so &HFFFFFFFF is -1. Leading zeros do not
    // count towards the width, but a value needing more than 32 bits gives 0, as does
    // &O40000000000, which is 2 to the power 32. A digit outside the base ends the number: &O178
    // reads 17 octal, which is 15.
    const ReadCase cases[] = {
        {"&H10", 16},
        {"&h1f", 31},
        {"&HFF zz", 255},
        {" & H 1 0", 16},
        {"&HFFFFFFFF", -1},
        {"&H7FFFFFFF", 2147483647},
        {"&H80000000", -2147483648.0},
        {"&H000000000000FF", 255},
        {"&H100000000", 0},
        {"&H", 0},
        {"&Hg", 0},
        {"&O17", 15},
        {"&o777", 511},
        {"&O8", 0},
        {"&O178", 15},
        {"&O37777777777", -1},
        {"&O40000000000", 0},
        {"&X5", 0},
        {"&", 0},
        {"-&H10", 0},
        {"&H1.5", 1},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(LeadingNumber(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

TEST(Numbers, HexTextOfHex8ReadsBack) {
    // Negative values survive because both sides use the same 32-bit pattern: -1 becomes FFFFFFFF
    // and reads back as -1.
    for (const std::int32_t v : {0, 1, -1, 255, 67330049, INT32_MIN, INT32_MAX, -123456})
        EXPECT_EQ(LeadingNumber(QStringLiteral("&H") + Hex8(v)), v) << v;
}

// Int is deduced from the function pointer, so one helper serves both ToInt32 and ToInt16.
template <typename Int>
void ExpectOverflow(Int (*convert)(double), double value) {
    try {
        convert(value);
        // Reached only when convert returned normally. An exception of another type is not caught
        // here and fails the test through the framework.
        ADD_FAILURE() << "no overflow for " << value;
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.Number, ErrorNumber::Overflow) << value;
    }
}

TEST(Numbers, ToInt32RoundsHalvesToEven) {
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The value 0.49999999999999994
    // rules out adding 0.5 and taking the floor, since that sum rounds to 1.0. The rows at the
    // limits show that range is judged after rounding: 2147483647.4 still fits.
    const std::pair<double, std::int32_t> cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2048.5, 2048},
        {2049.5, 2050},
        {0.49999999999999994, 0},
        {-0.49999999999999994, 0},
        {1.4999999999999998, 1},
        {2.5000000000000004, 3},
        {-2.7, -3},
        {2.7, 3},
        {-0.0, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.4, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN},
        {495.5, 496},
        {496.5, 496},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ToInt32(value), expected) << value;
}

TEST(Numbers, ToInt32Overflow) {
    // The first value is a tie whose even neighbour is 2147483648, one past the maximum. NaN fails
    // both "less than" and "greater than" tests, so a range check has to be written to catch it.
    for (const double v : {2147483647.5, 2147483648.0, -2147483648.6, -2147483649.0, 1e10, -1e300,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()})
        ExpectOverflow(&ToInt32, v);
}

TEST(Numbers, ToInt16) {
    // The limits are not symmetric: -32768.5 rounds to the even -32768 and fits, while 32767.5
    // rounds to the even 32768 and overflows.
    const std::pair<double, std::int16_t> cases[] = {
        {32767.0, 32767}, {32767.4, 32767}, {-32768.0, -32768}, {-32768.5, -32768}, {6.5, 6}, {7.5, 8}, {-7.5, -8},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ToInt16(value), expected) << value;
    for (const double v : {32767.5, 32768.0, -32768.6, -40000.0, std::numeric_limits<double>::quiet_NaN()})
        ExpectOverflow(&ToInt16, v);
}

struct FormatCase {
    double value;
    int decimals;
    const char* text;
};

TEST(Numbers, FormatFixedRoundsTheShortestDecimalHalvesAway) {
    // Rounding works on the shortest decimal that identifies the double, not on its exact binary
    // value: 1.005 is stored slightly below that, yet gives 1.01. Ties go away from zero, unlike
    // ToInt32, so 2.5 becomes "3". A result of zero loses its minus sign, a carry may add a digit
    // (9.995 becomes 10.00), and -1 decimals acts like 0.
    const FormatCase cases[] = {
        {1.235, 2, "1.24"},
        {1.005, 2, "1.01"},
        {-0.005, 2, "-0.01"},
        {0.005, 2, "0.01"},
        {0.125, 2, "0.13"},
        {-1.235, 2, "-1.24"},
        {2.675, 2, "2.68"},
        {1.0005, 3, "1.001"},
        {0.0, 2, "0.00"},
        {-0.0, 2, "0.00"},
        {-0.001, 2, "0.00"},
        {-0.004999, 2, "0.00"},
        {0.004999, 2, "0.00"},
        {5.0, 2, "5.00"},
        {-5.0, 2, "-5.00"},
        {1.25, 2, "1.25"},
        {1.25, 1, "1.3"},
        {-1.25, 1, "-1.3"},
        {9.995, 2, "10.00"},
        {-9.995, 2, "-10.00"},
        {99.5, 0, "100"},
        {0.5, 0, "1"},
        {-0.5, 0, "-1"},
        {0.4, 0, "0"},
        {2.5, 0, "3"},
        {0.06, 1, "0.1"},
        {0.05, 1, "0.1"},
        {0.049, 1, "0.0"},
        {1e-7, 3, "0.000"},
        {5e-4, 3, "0.001"},
        {4.9e-4, 3, "0.000"},
        {123.456, 0, "123"},
        {1e22, 2, "10000000000000000000000.00"},
        {1234567.891, 2, "1234567.89"},
        {0.1 + 0.2, 2, "0.30"},
        {0.30000000000000004, 16, "0.3000000000000000"},
        {0.30000000000000004, 17, "0.30000000000000004"},
        {1.5, 5, "1.50000"},
        {7.0, -1, "7"},
        {-2.4975, 3, "-2.498"},
        {0.0025, 3, "0.003"},
        {4.99999, 2, "5.00"},
        {1e-320, 2, "0.00"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), QLatin1String(c.text)) << c.value;
}

TEST(Numbers, FormatFixedUsesAPointWhateverTheLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(FormatFixed(1234.5, 2), QStringLiteral("1234.50"));
    QLocale::setDefault(saved);
}

TEST(Numbers, FormatFixedReadsBackThroughLeadingNumber) {
    // A voltage written with three decimals is read again as text: every 0.0025 V step
    // of the converter comes back as the same step.
    for (int code = -2048; code <= 2047; ++code) {
        const QString text = FormatFixed(code * 0.0025, 3);
        EXPECT_EQ(ToInt32(LeadingNumber(text) / 0.0025), code) << text.toStdString();
    }
}

// The text written in place is FormatFixed's, character for character; a buffer too short
// gets what fits and learns the whole length.
TEST(Numbers, FormatFixedToWritesTheSameTextInPlace) {
    const FormatCase cases[] = {
        {1.25, 3, "1.250"},
        {-0.0004, 3, "0.000"},
        {-4.9995, 3, "-5.000"},
        {9.995, 2, "10.00"},
        {0.0, 0, "0"},
        {7.0, -1, "7"},
        {1e22, 1, "10000000000000000000000.0"},
        {-1.0 / 3, 3, "-0.333"},
    };
    for (const FormatCase& c : cases) {
        char text[64];
        const std::size_t length = FormatFixedTo(c.value, c.decimals, text, sizeof text);
        // The string is built from the returned length, so the check does not rely on a
        // terminating zero.
        EXPECT_EQ(std::string(text, length), c.text) << c.value;
        EXPECT_EQ(FormatFixed(c.value, c.decimals), QLatin1String(c.text)) << c.value;
    }
    // The fourth character is a sentinel: only 3 is passed as the size, so it must stay 'x'. The
    // whole text "-12.50" has 6 characters, which is the length returned although only "-12" fits.
    char shortText[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(FormatFixedTo(-12.5, 2, shortText, 3), 6u);
    EXPECT_EQ(std::string(shortText, 4), "-12x");
    EXPECT_EQ(FormatFixedTo(std::numeric_limits<double>::quiet_NaN(), 2, shortText, 4), 3u);
    EXPECT_EQ(std::string(shortText, 3), "nan");
}

TEST(Numbers, FormatFixedNonFinite) {
    EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity(), 2), QStringLiteral("inf"));
    EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 2), QStringLiteral("-inf"));
    EXPECT_EQ(FormatFixed(std::numeric_limits<double>::quiet_NaN(), 2), QStringLiteral("nan"));
}

}  // namespace
}  // namespace qlxbox::core
