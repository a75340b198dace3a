// The box's side of the wire: follows the seven control lines byte by byte, as the box
// does, and reports each converter word when the select line ends it.
#pragma once

#include <cstdint>
#include <optional>

namespace qlxsim {

// What the box saw when select returned to 1 after clocks while it was 0.
struct ConverterWord {
    int code = 0;      // the last 12 bits shifted in, first bit most significant
    int bits = 0;      // clock rising edges seen while select was 0
    bool latched = false;  // false: fewer than 12 bits, the converter kept its old value
    int ig = -1;       // range option the Ig lines select: 3 -> 0, 2 -> 1, 1 -> 2, 0 -> -1
    int id = -1;       // the same for the Id lines
};

// Option index selected by a two-bit range field; -1 when neither line is set.
int RangeIndex(unsigned field);

class BoxLines {
public:
    static constexpr std::uint8_t IgMask = 0x03;
    static constexpr std::uint8_t IdMask = 0x0C;
    static constexpr std::uint8_t Select = 0x10;
    static constexpr std::uint8_t Data = 0x20;
    static constexpr std::uint8_t Clock = 0x40;

    // Applies one written byte to the lines; a word comes back when select rises after
    // at least one clock.
    std::optional<ConverterWord> Feed(std::uint8_t byte);

    std::uint8_t lines() const { return lines_; }

private:
    std::uint8_t lines_ = Select;  // idle: select high, clock and data low
    unsigned shift_ = 0;
    int bits_ = 0;
};

}  // namespace qlxsim
