/*
 * Reads one SCPI answer as a number and sorts it into value, overload or junk. The text is first
 * checked against a strict decimal grammar, then converted by from_chars, so forms such as inf or
 * nan never reach the conversion. A number outside the range of a double is settled by the
 * estimate of its exponent.
 */
#include "platform/meter/ScpiNumber.h"

#include <charconv>
#include <cmath>
#include <string>

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Roughly where the number's first significant digit stands (0 for 1.x, 1 for 10.x), for
// telling an overflow from an underflow; the text follows the grammar already.
long DecimalExponent(const std::string& plain) {
    long place = 0;
    bool seenPoint = false;
    bool significant = false;
    std::size_t i = 0;
    for (; i < plain.size() && (IsDigit(plain[i]) || plain[i] == '.'); ++i) {
        if (plain[i] == '.') {
            seenPoint = true;
        } else if (!significant && plain[i] != '0') {
            significant = true;
        } else if (!significant && seenPoint) {
            --place;
        }
        // Digits before the point count up from the first that is not 0, zeros just after the
        // point count down: 12.3 gives 2, 0.5 gives 0, 0.05 gives -1.
        if (significant && !seenPoint && plain[i] != '.') ++place;
    }
    long exponent = 0;
    if (i < plain.size()) {
        ++i;
        bool negative = false;
        if (plain[i] == '+' || plain[i] == '-') negative = plain[i++] == '-';
        // The loop stops once exponent reaches 100000, so a long run of digits cannot overflow it.
        for (; i < plain.size() && exponent < 100000; ++i) exponent = exponent * 10 + (plain[i] - '0');
        if (negative) exponent = -exponent;
    }
    return place + exponent;
}

}  // namespace

ScpiNumber ParseScpiNumber(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    ScpiNumber junk;
    std::size_t i = 0;
    const auto digitsFrom = [&](std::size_t& at) {
        const std::size_t start = at;
        while (at < text.size() && IsDigit(text[at])) ++at;
        return at - start;
    };
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t mantissaStart = i;
    std::size_t digits = digitsFrom(i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += digitsFrom(i);
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." and an empty answer
    // do not.
    if (digits == 0) return junk;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digitsFrom(i) == 0) return junk;
    }
    if (i != text.size()) return junk;
    // from_chars takes no sign; what is left follows a grammar it reads whole.
    std::string plain(text.substr(mantissaStart));
    double magnitude = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), magnitude);
    if (end != plain.data() + plain.size()) return junk;
    ScpiNumber number;
    // from_chars leaves magnitude unset here. 1E400 estimates to 401 and becomes infinity, 1E-400
    // to -399 and becomes zero.
    if (error == std::errc::result_out_of_range) {
        // Beyond a double: tiny values are zero, huge ones are overloads in any case.
        magnitude = DecimalExponent(plain) > 0 ? HUGE_VAL : 0.0;
    } else if (error != std::errc()) {
        return junk;
    }
    number.value = negative ? -magnitude : magnitude;
    // Compared without the sign, so -9.9E37 is an overload too, while value keeps its sign.
    number.kind = magnitude >= ScpiOverloadValue ? ScpiNumber::Kind::Overload : ScpiNumber::Kind::Value;
    return number;
}

}  // namespace platform
