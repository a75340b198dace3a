// The number reader and the fixed-decimal writer: every text reads without harm, blanks
// anywhere never change a value, what the writer writes reads back within half a last
// digit and writes again the same, shortest texts and hexadecimal texts read back exactly,
// and integer conversion rounds halves to even or raises overflow.
#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/StringM.h"

#include <QString>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

void Require(bool condition, const char* what, const QString& detail = {}) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.toUtf8().constData());
    std::abort();
}

// Plain == takes 0.0 and -0.0 as equal and NaN as unequal to itself. The sign bits are compared so
// that a lost minus on zero shows, and two NaNs count as the same value.
bool SameValue(double a, double b) {
    return (a == b && std::signbit(a) == std::signbit(b)) || (std::isnan(a) && std::isnan(b));
}

// to_chars without a precision gives the shortest text that reads back to the same double. It
// writes no terminating zero, so the length comes from the end pointer it returns.
QString Shortest(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

// Puts a blank, tab or line feed before the characters the bytes pick.
QString WithBlanks(const QString& text, const std::uint8_t* picks, std::size_t count) {
    QString out = text;
    static const char blanks[] = {' ', '\t', '\n'};
    // One byte picks both the place and the blank. The place is taken modulo the current length
    // plus one, so the end is possible and an empty text works too. Byte 10 on "1.5" gives place
    // 10 % 4 = 2 and blank 10 % 3 = 1, a tab before the 5.
    for (std::size_t i = 0; i < count; ++i) out.insert(picks[i] % (out.size() + 1), QLatin1Char(blanks[picks[i] % 3]));
    return out;
}

// The distance from the magnitude to the next double above it, which is the unit in which rounding
// errors at that size are measured.
double Ulp(double value) {
    const double magnitude = std::fabs(value);
    return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

void CheckFixed(double value, int decimals) {
    const QString text = qlxbox::core::FormatFixed(value, decimals);
    // -?digits, then a point and exactly `decimals` digits when decimals > 0.
    qsizetype at = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // "-12.50" with two decimals has six characters and its point at 6 - 2 - 1 = 3. Without
    // decimals there must be no point at all.
    Require(decimals == 0 ? point < 0 : point == text.size() - decimals - 1, "point in place", text);
    Require(point < 0 ? text.size() > at : point > at, "an integer digit", text);
    bool nonZero = false;
    for (; at < text.size(); ++at) {
        if (at == point) continue;
        const QChar c = text.at(at);
        Require(c >= QLatin1Char('0') && c <= QLatin1Char('9'), "only digits", text);
        nonZero = nonZero || c != QLatin1Char('0');
    }
    // -0.001 written with two decimals must give "0.00", not "-0.00", so the sign depends on the
    // digits seen above as well as on the value.
    Require(text.startsWith(QLatin1Char('-')) == (value < 0 && nonZero), "sign only on a figure that is not zero",
            text);

    const double back = qlxbox::core::LeadingNumber(text);
    Require(qlxbox::core::FormatFixed(back, decimals) == text, "writing what was read gives the same text", text);
    // With two decimals this is 0.005. The slack on top covers the rounding of the power of ten
    // and the last bit of the two doubles compared.
    const long double half = 0.5L * std::pow(10.0L, -decimals);
    const long double slack = half * 1e-12L + Ulp(value) + Ulp(back);
    Require(std::fabs(static_cast<long double>(back) - static_cast<long double>(value)) <= half + slack,
            "read back within half a last digit", text);
}

template <typename Int, typename Convert>
void CheckInteger(double value, Convert convert) {
    // 2.5 becomes 2 and 3.5 becomes 4. The range is tested after rounding: for 16 bits 32767.4
    // still fits, while 32767.5 rounds to 32768 and must overflow.
    const double nearest = std::nearbyint(value);  // the default rounding: halves to even
    const bool fits = std::isfinite(value) && nearest >= static_cast<double>(std::numeric_limits<Int>::min()) &&
                      nearest <= static_cast<double>(std::numeric_limits<Int>::max());
    try {
        const Int result = convert(value);
        // Returning demands a value that fits and throwing demands one that does not, so neither
        // outcome can hide a wrong choice. NaN and the infinities belong to the overflow side.
        Require(fits && static_cast<double>(result) == nearest, "integer is the nearest, halves to even",
                Shortest(value));
    } catch (const qlxbox::core::RunTimeError& error) {
        Require(!fits && error.Number == qlxbox::core::ErrorNumber::Overflow, "overflow only out of range",
                Shortest(value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Bytes 0 to 7 are the double, byte 8 picks the decimals and byte 9 the number of blanks.
    // Input shorter than ten bytes leaves the remaining ones zero.
    std::array<std::uint8_t, 10> head{};
    std::memcpy(head.data(), data, std::min(size, head.size()));
    const std::uint8_t* rest = data + std::min(size, head.size());
    const std::size_t restSize = size - std::min(size, head.size());
    double value = 0;
    std::memcpy(&value, head.data(), sizeof value);
    const int decimals = head[8] % 16;

    // Any text: a number (never NaN), the same whatever blanks stand in it.
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(rest), static_cast<qsizetype>(restSize));
    const double read = qlxbox::core::LeadingNumber(text);
    Require(!std::isnan(read), "a text never reads as NaN", text);
    Require(SameValue(qlxbox::core::LeadingNumber(WithBlanks(text, head.data(), head[9] % 4)), read),
            "blanks change no value", text);

    CheckInteger<std::int32_t>(value, qlxbox::core::ToInt32);
    CheckInteger<std::int16_t>(value, qlxbox::core::ToInt16);
    // The integer conversions above must answer NaN and infinity with overflow, so they come
    // first. The text checks below hold for finite values.
    if (!std::isfinite(value)) return 0;

    CheckFixed(value, decimals);
    const QString shortest = Shortest(value);
    Require(SameValue(qlxbox::core::LeadingNumber(shortest), value), "shortest text reads back exactly", shortest);
    Require(
        SameValue(qlxbox::core::LeadingNumber(WithBlanks(shortest, rest, std::min<std::size_t>(restSize, 3))), value),
        "blanks inside a number change nothing", shortest);

    std::int32_t integer = 0;
    // Bytes 2 to 5, shared with the double, so the integer needs no input of its own.
    std::memcpy(&integer, head.data() + 2, sizeof integer);
    const QString hex = qlxbox::core::Hex8(integer);
    Require(hex.size() == 8, "eight hexadecimal digits", hex);
    // Eight full digits carry the sign: FFFFFFFF must come back as -1, not as 4294967295.
    Require(qlxbox::core::LeadingNumber(QStringLiteral("&H") + hex) == integer, "&H text reads back", hex);
    // The cast makes -1 the octal text 37777777777 instead of a minus sign and a digit, and that
    // must read back as -1.
    Require(qlxbox::core::LeadingNumber(QStringLiteral("&o") +
                                        QString::number(static_cast<std::uint32_t>(integer), 8)) == integer,
            "&O text reads back", hex);
    return 0;
}
