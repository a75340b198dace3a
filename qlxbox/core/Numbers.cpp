// How every number in the system is read, rounded and written.
#include "qlxbox/core/Numbers.h"

#include "qlxbox/core/RunTimeError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qlxbox::core {

namespace {

bool IsSkipped(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n'); }

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int RadixDigit(QChar c, int radix) {
    int digit = -1;
    if (IsDigit(c)) digit = c.unicode() - '0';
    else if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) digit = c.unicode() - 'a' + 10;
    else if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) digit = c.unicode() - 'A' + 10;
    return digit < radix ? digit : -1;
}

// &H and &O texts: a 32-bit pattern read as two's complement, so that &HFFFFFFFF is -1
// and "&H" + Hex8(v) reads back as v. A value that needs more than 32 bits is no valid
// integer text and reads as 0, as does a prefix with no digit after it.
double RadixInteger(const QString& text, int radix) {
    qsizetype at = 0;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const int digit = RadixDigit(text.at(at), radix);
        if (digit < 0) break;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) return 0.0;
    }
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

std::string Compact(QStringView text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (IsSkipped(c)) continue;
        // A character outside ASCII can only end the number.
        out.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\x01');
    }
    return out;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double LeadingNumber(QStringView text) {
    qsizetype first = 0;
    while (first < text.size() && IsSkipped(text.at(first))) ++first;
    if (first + 1 < text.size() && text.at(first) == QLatin1Char('&')) {
        qsizetype at = first + 1;
        while (at < text.size() && IsSkipped(text.at(at))) ++at;
        if (at < text.size()) {
            const QChar kind = text.at(at).toUpper();
            QString digits;
            for (qsizetype i = at + 1; i < text.size(); ++i)
                if (!IsSkipped(text.at(i))) digits.append(text.at(i));
            if (kind == QLatin1Char('H')) return RadixInteger(digits, 16);
            if (kind == QLatin1Char('O')) return RadixInteger(digits, 8);
        }
        return 0.0;
    }

    const std::string s = Compact(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

    std::string number;  // what from_chars reads: digits, point, exponent, never a sign
    std::size_t mantissaDigits = 0;
    std::size_t integerDigits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (IsAsciiDigit(s[i])) {
            number.push_back(s[i]);
            ++mantissaDigits;
            if (!point) ++integerDigits;
        } else if (s[i] == '.' && !point) {
            number.push_back('.');
            point = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return 0.0;

    // Exponent, kept only when at least one digit follows the letter and its sign.
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) expNegative = s[j++] == '-';
        if (j < s.size() && IsAsciiDigit(s[j])) {
            std::string expDigits;
            for (; j < s.size() && IsAsciiDigit(s[j]); ++j) {
                expDigits.push_back(s[j]);
                if (exponent < 1000000) exponent = exponent * 10 + (s[j] - '0');
            }
            if (expNegative) exponent = -exponent;
            number += expNegative ? "e-" : "e";
            number += expDigits;
        }
    }

    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as strtod would give them.
        std::size_t leadingZeros = 0;
        for (const char c : number) {
            if (c == '.') continue;
            if (c != '0') break;
            ++leadingZeros;
        }
        const long long magnitude =
            static_cast<long long>(integerDigits) - static_cast<long long>(leadingZeros) + exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

namespace {
double RoundHalfEven(double value) {
    double rounded = std::round(value);  // halves away from zero
    if (std::fabs(value - std::trunc(value)) == 0.5 && std::fmod(rounded, 2.0) != 0.0)
        rounded -= std::copysign(1.0, value);
    return rounded;
}

template <typename Int>
Int ToInteger(double value) {
    if (!std::isfinite(value)) throw OverflowError();
    const double rounded = RoundHalfEven(value);
    if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Int>::max()))
        throw OverflowError();
    return static_cast<Int>(rounded);
}
}  // namespace

std::int32_t ToInt32(double value) { return ToInteger<std::int32_t>(value); }
std::int16_t ToInt16(double value) { return ToInteger<std::int16_t>(value); }

namespace {

// FormatFixed's text, one character at a time to put(char).
template <typename Put>
void WriteFixed(double value, int decimals, Put&& put) {
    const auto putText = [&](const char* text) {
        while (*text) put(*text++);
    };
    if (std::isnan(value)) return putText("nan");
    if (std::isinf(value)) return putText(value < 0 ? "-inf" : "inf");
    if (decimals < 0) decimals = 0;

    // The shortest decimal digits that read back as this double, e.g. 1.235 -> "1.235e+00".
    std::array<char, 64> sci{};
    const char* const sciEnd =
        std::to_chars(sci.data(), sci.data() + sci.size(), std::fabs(value), std::chars_format::scientific).ptr;
    const char* const e = std::find(static_cast<const char*>(sci.data()), sciEnd, 'e');
    std::array<char, 24> digits{};  // at most 17 significant digits
    std::size_t digitCount = 0;
    for (const char* c = sci.data(); c < e; ++c)
        if (*c != '.') digits[digitCount++] = *c;
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), sciEnd, exponent);
    const long long pointAt = exponent + 1;  // digits before the point

    // |value| * 10^decimals, rounded, as decimal digits: head, then zeros more zeros.
    // A first dropped digit of 5 or more rounds up.
    const long long keep = pointAt + decimals;
    std::array<char, 24> head{};
    std::size_t headCount = 0;
    long long zeros = 0;
    if (keep <= 0) {
        head[headCount++] = (keep == 0 && digits[0] >= '5') ? '1' : '0';
    } else if (keep >= static_cast<long long>(digitCount)) {
        std::copy(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(digitCount), head.begin());
        headCount = digitCount;
        zeros = keep - static_cast<long long>(digitCount);
    } else {
        // One place ahead for a carry out of the first digit.
        head[0] = '0';
        std::copy(digits.begin(), digits.begin() + keep, head.begin() + 1);
        headCount = static_cast<std::size_t>(keep) + 1;
        if (digits[static_cast<std::size_t>(keep)] >= '5') {
            std::size_t k = headCount;
            while (head[k - 1] == '9') head[--k] = '0';
            ++head[k - 1];
        }
        if (head[0] == '0') {
            std::copy(head.begin() + 1, head.begin() + static_cast<std::ptrdiff_t>(headCount), head.begin());
            --headCount;
        }
    }
    // No leading zeros, but one zero for nothing else.
    std::size_t firstNonZero = 0;
    while (firstNonZero < headCount && head[firstNonZero] == '0') ++firstNonZero;
    const bool zero = firstNonZero == headCount;
    const char* const shown = zero ? "0" : head.data() + firstNonZero;
    const long long shownCount = zero ? 1 : static_cast<long long>(headCount - firstNonZero);
    if (zero) zeros = 0;

    const long long length = std::max<long long>(shownCount + zeros, decimals + 1);
    const long long pad = length - shownCount - zeros;
    // A figure that rounds to zero carries no sign: a read-out of -0.00 V would look like a fault.
    if (value < 0 && !zero) put('-');
    for (long long i = 0; i < length; ++i) {
        if (decimals > 0 && i == length - decimals) put('.');
        if (i < pad) put('0');
        else if (i - pad < shownCount) put(shown[i - pad]);
        else put('0');
    }
}

}  // namespace

QString FormatFixed(double value, int decimals) {
    QString text;
    WriteFixed(value, decimals, [&](char c) { text.append(QLatin1Char(c)); });
    return text;
}

std::size_t FormatFixedTo(double value, int decimals, char* out, std::size_t capacity) {
    std::size_t length = 0;
    WriteFixed(value, decimals, [&](char c) {
        if (length < capacity) out[length] = c;
        ++length;
    });
    return length;
}

}  // namespace qlxbox::core
