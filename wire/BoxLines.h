// The box's side of the wire: follows the seven control lines byte by byte, as the box
// does, and reports each converter word when the select line ends it. The virtual
// instrument and QLXBox's monitor both decode with it, so what the monitor shows is what
// the virtual box does. No Qt: it links into the virtual instrument's shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qlxwire {

// What the box saw when select returned to 1 after clocks while it was 0.
struct ConverterWord {
    int code = 0;          // the last 12 bits shifted in, first bit most significant
    int bits = 0;          // clock rising edges seen while select was 0
    bool latched = false;  // false: fewer than 12 bits, the converter kept its old value
    int ig = -1;           // range option the Ig lines select: 3 -> 0, 2 -> 1, 1 -> 2, 0 -> -1
    int id = -1;           // the same for the Id lines
};

// Option index selected by a two-bit range field; -1 when neither line is set.
inline int RangeIndex(unsigned field);

// The converter: its mid-scale code is 0 V, and one count is 25/10000 V.
constexpr int MidScaleCode = 2048;
constexpr int TenThousandthVoltsPerCount = 25;
constexpr double VoltsPerCount = TenThousandthVoltsPerCount / 10000.0;  // 0.0025
constexpr double CodeVolts(int code) { return (code - MidScaleCode) * VoltsPerCount; }

// The two-bit range field that selects an option (0 -> 3, 1 -> 2, 2 -> 1), as the Ig
// lines carry it; the Id lines carry it IdFieldShift bits higher.
constexpr unsigned RangeField(int option) { return option == 0 ? 3u : option == 1 ? 2u : 1u; }
constexpr int IdFieldShift = 2;

class BoxLines {
public:
    static constexpr std::uint8_t IgMask = 0x03;
    static constexpr std::uint8_t IdMask = 0x03 << IdFieldShift;
    static constexpr std::uint8_t Select = 0x10;
    static constexpr std::uint8_t Data = 0x20;
    static constexpr std::uint8_t Clock = 0x40;

    // Applies one written byte to the lines; a word comes back when select rises after
    // at least one clock. Inline: a frame is decoded at the rate the host writes it.
    std::optional<ConverterWord> Feed(std::uint8_t byte);

    // Feeds bytes[0..count) and hands every word to onWord(const ConverterWord&), exactly
    // as Feed byte by byte would. Up to 32 bytes at a time are read as bit masks of the
    // three converter lines, so the work goes with the clock edges, not with the bytes.
    template <typename OnWord>
    void FeedBytes(const std::uint8_t* bytes, std::size_t count, OnWord&& onWord) {
        if (count == FrameBytes && (lines_ & Select) && FeedFrame(bytes, onWord)) return;
        while (count > 0) {
            const unsigned n = count < 32 ? static_cast<unsigned>(count) : 32u;
            FeedBlock(bytes, n, onWord);
            bytes += n;
            count -= n;
        }
    }

    std::uint8_t lines() const { return lines_; }

private:
    // The frame QLXBox writes: select high for two bytes, then low for twelve clock
    // pulses, an edge every other byte, then high again with the clock still up.
    static constexpr std::size_t FrameBytes = 27;
    static constexpr std::uint8_t FrameLines = Select | Clock;
    static constexpr std::uint8_t FrameShape(std::size_t i) {
        return i < 2 ? Select : i == 26 ? FrameLines : (i % 2 == 1) ? Clock : 0;
    }
    // Bytes [at, at + 8) of a frame, masked to its select and clock lines, as LoadRun reads them.
    static constexpr std::uint64_t FrameShapeWord(std::size_t at) {
        std::uint64_t x = 0;
        for (std::size_t j = 0; j < 8 && at + j < FrameBytes; ++j) x |= std::uint64_t{FrameShape(at + j)} << (8 * j);
        return x;
    }
    static constexpr std::uint64_t FrameMask = 0x0101010101010101ULL * FrameLines;

    // A frame of that shape met with select high decodes to one latched word whatever
    // came before: select falls at byte 2, clearing the register, and only the select
    // and clock lines decide the edges. Any other shape goes the general way.
    template <typename OnWord>
    bool FeedFrame(const std::uint8_t* bytes, OnWord& onWord) {
        // Fixed loads, the last one ending on the frame's last byte.
        const std::uint64_t words[4] = {Load8(bytes), Load8(bytes + 8), Load8(bytes + 16), Load8(bytes + 19) >> 40};
        const std::uint64_t off =
            ((words[0] & FrameMask) ^ FrameShapeWord(0)) | ((words[1] & FrameMask) ^ FrameShapeWord(8)) |
            ((words[2] & FrameMask) ^ FrameShapeWord(16)) | ((words[3] & FrameMask) ^ FrameShapeWord(24));
        if (off != 0) return false;
        // The data line at the edges, bytes 3, 5, .. 25, packed; the first edge is the top bit.
        const unsigned data =
            Gather(words[0], 5) | Gather(words[1], 5) << 8 | Gather(words[2], 5) << 16 | Gather(words[3], 5) << 24;
        const unsigned code = Reversed12(Compacted((data >> 3) & 0x555555u));
        const std::uint8_t last = bytes[FrameBytes - 1];
        shift_ = code;
        bits_ = 0;
        lines_ = last;
        ConverterWord word;
        word.code = static_cast<int>(code);
        word.bits = 12;
        word.latched = true;
        word.ig = RangeIndex(last & IgMask);
        word.id = RangeIndex((last & IdMask) >> IdFieldShift);
        onWord(static_cast<const ConverterWord&>(word));
        return true;
    }

    // Bytes [0, 8) as a little-endian word.
    static std::uint64_t Load8(const std::uint8_t* bytes) {
        std::uint64_t x = 0;
        std::memcpy(&x, bytes, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x = __builtin_bswap64(x);
#endif
        return x;
    }

    // Bytes [0, n) of a run, n <= 32, as little-endian 64-bit words, zero beyond n.
    static void LoadRun(const std::uint8_t* bytes, unsigned n, std::uint64_t (&words)[4]) {
        for (unsigned w = 0; w < 4; ++w) {
            const unsigned at = 8 * w;
            std::uint64_t x = 0;
            if (at + 8 <= n) {
                x = Load8(bytes + at);
            } else {
                for (unsigned j = at; j < n; ++j) x |= static_cast<std::uint64_t>(bytes[j]) << (8 * (j - at));
            }
            words[w] = x;
        }
    }

    // Bit 0 of every byte of a word, gathered into one byte by the multiplication.
    static unsigned Gather(std::uint64_t word, unsigned shift) {
        return static_cast<unsigned>((((word >> shift) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
    }

    // The select, clock and data lines of the run as masks, bit i for byte i.
    static void LineMasks(const std::uint64_t (&words)[4], unsigned& high, unsigned& clock, unsigned& data) {
        high = Gather(words[0], 4) | Gather(words[1], 4) << 8 | Gather(words[2], 4) << 16 | Gather(words[3], 4) << 24;
        clock = Gather(words[0], 6) | Gather(words[1], 6) << 8 | Gather(words[2], 6) << 16 | Gather(words[3], 6) << 24;
        data = Gather(words[0], 5) | Gather(words[1], 5) << 8 | Gather(words[2], 5) << 16 | Gather(words[3], 5) << 24;
    }

    // The low 12 bits in the opposite order: the first edge is the most significant bit.
    static unsigned Reversed12(unsigned x) {
        x &= 0xFFFu;
        x = ((x & 0x5555u) << 1) | ((x >> 1) & 0x5555u);
        x = ((x & 0x3333u) << 2) | ((x >> 2) & 0x3333u);
        x = ((x & 0x0F0Fu) << 4) | ((x >> 4) & 0x0F0Fu);
        x = ((x & 0x00FFu) << 8) | ((x >> 8) & 0x00FFu);
        return x >> 4;
    }

    // Bit 2i of x moved to bit i; the odd bits must be clear.
    static unsigned Compacted(unsigned x) {
        x = (x | (x >> 1)) & 0x33333333u;
        x = (x | (x >> 2)) & 0x0F0F0F0Fu;
        x = (x | (x >> 4)) & 0x00FF00FFu;
        return (x | (x >> 8)) & 0x0000FFFFu;
    }

    // Shifts in the data bits of the rising clock edges in `edges`, earliest first.
    void ShiftIn(unsigned edges, unsigned data) {
        if (!edges) return;
        // The usual clock: an edge every other byte. Its data bits are gathered at once.
        const unsigned low = static_cast<unsigned>(__builtin_ctz(edges));
        const unsigned run = edges >> low;
        const unsigned top = 31u - static_cast<unsigned>(__builtin_clz(run));
        if (run == (0x55555555u & (top == 31 ? ~0u : (2u << top) - 1u))) {
            const unsigned count = top / 2 + 1;
            const unsigned x = Compacted((data >> low) & run);  // bit i: the data at edge i
            if (count >= 12) {
                shift_ = Reversed12(x >> (count - 12));
            } else {
                shift_ = ((shift_ << count) | (Reversed12(x) >> (12 - count))) & 0xFFFu;
            }
            bits_ += count;
            return;
        }
        for (; edges; edges &= edges - 1) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(edges));
            shift_ = ((shift_ << 1) | ((data >> at) & 1u)) & 0xFFFu;
            ++bits_;
        }
    }

    template <typename OnWord>
    void FeedBlock(const std::uint8_t* bytes, unsigned n, OnWord& onWord) {
        const unsigned all = n == 32 ? ~0u : (1u << n) - 1u;
        std::uint64_t words[4];
        LoadRun(bytes, n, words);
        unsigned high = 0, clock = 0, data = 0;
        LineMasks(words, high, clock, data);
        const unsigned highBefore = (high << 1) | ((lines_ & Select) >> 4);
        const unsigned clockBefore = (clock << 1) | ((lines_ & Clock) >> 6);
        const unsigned selected = ~high & all;
        const unsigned selectedBefore = ~highBefore & all;
        const unsigned rising = selected & clock & ~clockBefore;
        const unsigned starts = selected & ~selectedBefore;
        const unsigned ends = high & selectedBefore;

        unsigned from = 0;  // the bytes from here on are not yet taken into the word
        for (unsigned events = starts | ends; events; events &= events - 1) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(events));
            // Select changes only at events: before a start it was high, with no edges to take.
            if (starts & (1u << at)) {
                shift_ = 0;
                bits_ = 0;
                from = at;
                continue;
            }
            ShiftIn(rising & ((1u << at) - 1u) & ~((1u << from) - 1u), data);
            from = at + 1;
            if (bits_ == 0) continue;
            ConverterWord word;
            word.code = static_cast<int>(shift_);
            word.bits = static_cast<int>(bits_ < MaxCountedBits ? bits_ : MaxCountedBits);
            word.latched = bits_ >= 12;
            word.ig = RangeIndex(bytes[at] & IgMask);
            word.id = RangeIndex((bytes[at] & IdMask) >> IdFieldShift);
            bits_ = 0;
            onWord(static_cast<const ConverterWord&>(word));
        }
        ShiftIn(rising & (from < 32 ? ~((1u << from) - 1u) : 0u), data);
        lines_ = bytes[n - 1];
    }

    // A word's clock count is reported up to this; 64 bits never overflow counting.
    static constexpr std::uint64_t MaxCountedBits = 1000000;

    std::uint8_t lines_ = Select;  // idle: select high, clock and data low
    unsigned shift_ = 0;
    std::uint64_t bits_ = 0;
};

// A 12-bit shift register clocked on rising edges of the clock line while select is
// low, loaded into the output when select goes high again. Written without branches
// but the one that ends a word: the host writes millions of bytes a second.
inline std::optional<ConverterWord> BoxLines::Feed(std::uint8_t byte) {
    const unsigned previous = lines_;
    const unsigned now = byte;
    lines_ = byte;
    const unsigned wasSelected = (~previous & Select) >> 4;
    const unsigned selected = (~now & Select) >> 4;
    const unsigned rising = ((~previous & now & Clock) >> 6) & selected;
    // Select falling starts a new word.
    const std::uint64_t keep = 0u - static_cast<std::uint64_t>(1u - (selected & ~wasSelected & 1u));
    shift_ &= static_cast<unsigned>(keep);
    bits_ &= keep;
    const unsigned shifted = ((shift_ << 1) | ((now & Data) >> 5)) & 0xFFFu;
    shift_ = rising ? shifted : shift_;
    bits_ += rising;
    if ((wasSelected & ~selected & 1u) && bits_ > 0) {
        ConverterWord word;
        word.code = static_cast<int>(shift_);
        word.bits = static_cast<int>(bits_ < MaxCountedBits ? bits_ : MaxCountedBits);
        // Like a shift-register converter, it loads whatever the register holds once it
        // has been filled; a word cut short leaves the output where it was.
        word.latched = bits_ >= 12;
        word.ig = RangeIndex(now & IgMask);
        word.id = RangeIndex((now & IdMask) >> IdFieldShift);
        bits_ = 0;
        return word;
    }
    return std::nullopt;
}

// The options the range lines of a byte select.
inline int IgOption(std::uint8_t lines) { return RangeIndex(lines & BoxLines::IgMask); }
inline int IdOption(std::uint8_t lines) {
    return RangeIndex(static_cast<unsigned>(lines & BoxLines::IdMask) >> IdFieldShift);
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
