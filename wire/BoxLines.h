// The box's side of the wire: follows the seven control lines byte by byte, as the box
// does, and reports each converter word when the select line ends it. The virtual
// instrument and QLXBox's monitor both decode with it, so what the monitor shows is what
// the virtual box does. No Qt: it links into the virtual instrument's shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qlxwire {

// What the box saw when select returned to 1 after clocks while it was 0.
struct ConverterWord {
    int code = 0;      // the last 12 bits shifted in, first bit most significant
    int bits = 0;      // clock rising edges seen while select was 0
    bool latched = false;  // false: fewer than 12 bits, the converter kept its old value
    int ig = -1;       // range option the Ig lines select: 3 -> 0, 2 -> 1, 1 -> 2, 0 -> -1
    int id = -1;       // the same for the Id lines
};

// Option index selected by a two-bit range field; -1 when neither line is set.
inline int RangeIndex(unsigned field);

// The converter's output for a code: mid-scale 2048 is 0 V, one count 0.0025 V.
constexpr double CodeVolts(int code) { return (code - 2048) * 0.0025; }

class BoxLines {
public:
    static constexpr std::uint8_t IgMask = 0x03;
    static constexpr std::uint8_t IdMask = 0x0C;
    static constexpr std::uint8_t Select = 0x10;
    static constexpr std::uint8_t Data = 0x20;
    static constexpr std::uint8_t Clock = 0x40;

    // Applies one written byte to the lines; a word comes back when select rises after
    // at least one clock. Inline: a frame is decoded at the rate the host writes it.
    std::optional<ConverterWord> Feed(std::uint8_t byte);

    // Feeds bytes[0..count) and hands every word to onWord(const ConverterWord&).
    template <typename OnWord>
    void FeedBytes(const std::uint8_t* bytes, std::size_t count, OnWord&& onWord) {
        for (std::size_t i = 0; i < count; ++i) {
            if (const std::optional<ConverterWord> word = Feed(bytes[i])) onWord(*word);
        }
    }

    std::uint8_t lines() const { return lines_; }

private:
    std::uint8_t lines_ = Select;  // idle: select high, clock and data low
    unsigned shift_ = 0;
    int bits_ = 0;
};

// A 12-bit shift register clocked on rising edges of the clock line while select is
// low, loaded into the output when select goes high again.
inline std::optional<ConverterWord> BoxLines::Feed(std::uint8_t byte) {
    const std::uint8_t previous = lines_;
    lines_ = byte;
    const bool wasSelected = !(previous & Select);
    if (!(byte & Select)) {
        if (!wasSelected) {
            shift_ = 0;
            bits_ = 0;
        }
        if (!(previous & Clock) && (byte & Clock)) {
            shift_ = ((shift_ << 1) | ((byte & Data) ? 1u : 0u)) & 0xFFFu;
            if (bits_ < 1000000) ++bits_;
        }
        return std::nullopt;
    }
    if (wasSelected && bits_ > 0) {
        ConverterWord word;
        word.code = static_cast<int>(shift_);
        word.bits = bits_;
        // Like a shift-register converter, it loads whatever the register holds once it
        // has been filled; a word cut short leaves the output where it was.
        word.latched = bits_ >= 12;
        word.ig = RangeIndex(byte & IgMask);
        word.id = RangeIndex((byte & IdMask) >> 2);
        bits_ = 0;
        return word;
    }
    return std::nullopt;
}

inline int RangeIndex(unsigned field) {
    switch (field & 3u) {
        case 3: return 0;
        case 2: return 1;
        case 1: return 2;
        default: return -1;
    }
}

}  // namespace qlxwire
