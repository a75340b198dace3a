// How every number in the system is read, rounded and written.
#pragma once

#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>

namespace qlxbox::core {

// The number at the start of a text: blanks, tabs and line feeds are skipped wherever
// they stand; sign, digits with one point, optional exponent (E or D). &H and &O texts
// are hexadecimal and octal integers. A text that does not begin with a number gives 0.
double LeadingNumber(QStringView text);

// A double taken as an integer: nearest, halves to even. Out of range (or not finite)
// raises RunTimeError 6, overflow.
std::int32_t ToInt32(double value);
std::int16_t ToInt16(double value);

// Fixed-decimal text: halves away from zero on the number's shortest decimal form,
// at least one integer digit, always a point whatever the locale. 1.235 -> "1.24".
QString FormatFixed(double value, int decimals);
// The same text into out, without allocating: writes at most capacity characters and
// gives the text's whole length (more than capacity when it did not fit).
std::size_t FormatFixedTo(double value, int decimals, char* out, std::size_t capacity);

}  // namespace qlxbox::core
