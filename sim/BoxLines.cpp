// Line decoding as the box's converter does it: a 12-bit shift register clocked on
// rising edges of the clock line while select is low, loaded into the output when
// select goes high again.
#include "sim/BoxLines.h"

namespace qlxsim {

int RangeIndex(unsigned field) {
    switch (field & 3u) {
        case 3: return 0;
        case 2: return 1;
        case 1: return 2;
        default: return -1;
    }
}

std::optional<ConverterWord> BoxLines::Feed(std::uint8_t byte) {
    const std::uint8_t previous = lines_;
    lines_ = byte;
    const bool wasSelected = !(previous & Select);
    const bool selected = !(byte & Select);

    if (selected && !wasSelected) {
        shift_ = 0;
        bits_ = 0;
    }
    if (selected && !(previous & Clock) && (byte & Clock)) {
        shift_ = ((shift_ << 1) | ((byte & Data) ? 1u : 0u)) & 0xFFFu;
        if (bits_ < 1000000) ++bits_;
    }
    if (wasSelected && !selected && bits_ > 0) {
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

}  // namespace qlxsim
