// Text scanning helpers: 1-based character search and eight-digit hexadecimal text.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

namespace qlxbox::core {

// Positions are 1-based; 0 means not found (also for an empty text or set).
std::int32_t FindFirstOf(const QString& text, const QString& set);
std::int32_t FindLastOf(const QString& text, const QString& set);

// Removes spaces (character 32 only) from both ends; tabs and other white space stay.
QString TrimSpaces(const QString& text);

// Upper-case, zero-padded to 8 digits; negative values as 32-bit two's complement.
QString Hex8(std::int32_t value);

}  // namespace qlxbox::core
