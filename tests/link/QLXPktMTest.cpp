// The control frame encoder, checked byte for byte and by decoding frames as the box does.
#include "qlxbox/link/QLXPktM.h"

#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "wire/BoxLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qlxbox::link {

using core::ControlFrame;
namespace ErrorNumber = core::ErrorNumber;
using core::gFrame;
using core::gSettings;
using core::RunTimeError;

namespace {

using Line = qlxwire::BoxLines;

// The encoder reads gSettings and leaves its result in gFrame, and both are globals that outlive a
// test. They are reset before and after each one, so no range, code or byte count leaks into the
// next test.
class QLXPktM : public ::testing::Test {
protected:
    void SetUp() override {
        gSettings = {};
        gFrame = {};
    }
    void TearDown() override {
        gSettings = {};
        gFrame = {};
    }

    // The zero argument is in converter counts, not volts. The expected codes in the tables follow
    // volts / 0.0025 + zero + 2048, rounded half to even: 1.25 V with an offset of 10 gives 500 +
    // 10 + 2048 = 2558.
    static void Encode(std::int32_t ig, std::int32_t id, double volts, double zero) {
        gSettings.IgRange = ig;
        gSettings.IdRange = id;
        gSettings.VdVolts = volts;
        gSettings.DacZero = zero;
        EncodeControlFrame();
    }

    // Count marks the end of the frame inside a larger fixed buffer, so bytes past it are left out
    // of the comparison.
    static std::vector<std::uint8_t> Bytes() { return {gFrame.Buffer.begin(), gFrame.Buffer.begin() + gFrame.Count}; }
};

std::string HexText(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    out << std::uppercase << std::hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out << ' ';
        // A stream drops its width after one output, so it is set again for each byte; the base
        // and the fill character would persist.
        out.width(2);
        out.fill('0');
        // A byte printed without the cast would come out as a character instead of two hex digits.
        out << static_cast<int>(bytes[i]);
    }
    return out.str();
}

// The box's side of the wire: range lines read from every byte; the converter shifts the
// data line in on each rising clock edge while select is 0 and latches when select
// returns to 1. Its lines start idle, as a previous frame leaves them.
struct BoxModel {
    bool select = true;
    bool clock = true;
    std::uint32_t shift = 0;
    int shiftedBits = 0;
    std::vector<std::uint32_t> latched;
    std::vector<int> latchedBits;
    int igField = -1, idField = -1;
    bool rangesSteady = true;
    bool sawZeroByte = false, sawBit7 = false;

    // Bits 0-1 hold the ig field, bits 2-3 the id field, 0x10 is select, 0x20 data and 0x40 clock.
    // Edges are found by comparing the new levels with the stored ones, so the stored levels must
    // be updated last. In 25 65 select stays 0 while the clock rises with data at 1, which shifts
    // in a 1; 05 45 shifts in a 0.
    void Feed(std::uint8_t byte) {
        sawZeroByte |= byte == 0;
        sawBit7 |= (byte & 0x80) != 0;
        const int ig = byte & 0x03, id = (byte & 0x0C) >> 2;
        // A field of -1 means that no byte has come yet, so the first byte is never counted as a
        // change.
        if (igField >= 0 && (ig != igField || id != idField)) rangesSteady = false;
        igField = ig;
        idField = id;
        const bool newSelect = byte & 0x10, newClock = byte & 0x40, data = byte & 0x20;
        // Select has to be 0 both before and after the byte, so a clock edge that coincides with a
        // select change shifts nothing. The register is not cleared between words: only twelve new
        // bits push the old ones out, which is why the bit count is kept beside it.
        if (!select && !newSelect && !clock && newClock) {
            shift = ((shift << 1) | (data ? 1u : 0u)) & 0xFFFu;
            ++shiftedBits;
        }
        // The count is stored with the word here and goes back to 0 only when select next falls,
        // so clock edges outside a word cannot add to it.
        if (!select && newSelect) {
            latched.push_back(shift);
            latchedBits.push_back(shiftedBits);
        }
        if (select && !newSelect) shiftedBits = 0;
        select = newSelect;
        clock = newClock;
    }
};

// Option index that a range field selects on the box: 3 -> 0, 2 -> 1, 1 -> 2.
int OptionOf(int field) { return 3 - field; }

struct WorkedCase {
    std::int32_t ig, id;
    double volts, zero;
    const char* bytes;
};

TEST_F(QLXPktM, WorkedExamples) {
    // First row: 15 and 35 keep select at 1, and 25 drops it with the data line already 1. 65
    // clocks in the top bit, eleven pairs of 05 45 clock in zeros, and 55 raises select. That is
    // 1000 0000 0000, or 2048, in 4 + 22 + 1 = 27 bytes. The second row carries 500 + 2048 = 2548,
    // or 1001 1111 0100.
    const WorkedCase cases[] = {
        {2, 2, 0.0, 0.0, "15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55"},
        {0, 0, 1.25, 0.0, "1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F"},
        // Code 4095: every data bit 1; code 0: every data bit 0.
        {1, 0, 0.0, 2047.0, "1E 3E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 2E 6E 7E"},
        {0, 1, 0.0, -2048.0, "1B 1B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 0B 4B 5B"},
    };
    for (const WorkedCase& c : cases) {
        Encode(c.ig, c.id, c.volts, c.zero);
        EXPECT_EQ(HexText(Bytes()), c.bytes);
        EXPECT_EQ(gFrame.Count, FrameLength);
        EXPECT_EQ(gFrame.ControlByte, gFrame.Buffer[26]);
    }
}

struct CodeCase {
    std::int32_t ig, id;
    double volts, zero;
    std::uint32_t sentCode;  // the 12 bits on the wire
    int igField, idField;
};

TEST_F(QLXPktM, EdgeCases) {
    // sentCode is the computed code cut to its low 12 bits, so codes beyond 0 to 4095 wrap instead
    // of being clamped: 5120 - 4096 gives 1024.
    const CodeCase cases[] = {
        {2, 2, 0.0, 0.5, 2048, 1, 1},      // 2048.5 rounds to even
        {2, 2, 0.0, 1.5, 2050, 1, 1},      // 2049.5 rounds to even
        {2, 2, 0.0, -0.5, 2048, 1, 1},     // 2047.5 rounds to even
        {2, 2, 0.00375, 0.0, 2050, 1, 1},  // 1.5 counts + 2048
        {2, 2, 5.12, 0.0, 0, 1, 1},        // code 4096 is sent as 0
        {2, 2, -5.1225, 0.0, 4095, 1, 1},  // code -1 is sent as twelve ones
        {2, 2, -5.12, 0.0, 0, 1, 1},       // code 0
        {2, 2, 5.1175, 0.0, 4095, 1, 1},   // code 4095
        {2, 2, 7.68, 0.0, 1024, 1, 1},     // code 5120, only the low 12 bits
        {7, 7, 0.0, 0.0, 2048, 1, 1},      // out-of-range options take the third range
        {-1, -1, 0.0, 0.0, 2048, 1, 1},      {0, 7, 0.0, 0.0, 2048, 3, 1},
        {1, -5, 0.0, 0.0, 2048, 2, 1},       {INT32_MIN, INT32_MAX, 0.0, 0.0, 2048, 1, 1},
        {0, 1, 1.25, 10.0, 2558, 3, 2},                                              // the offset adds counts
        {1, 0, -1.25, -10.0, 1538, 2, 3},    {2, 2, 0.0, 2147481599.0, 4095, 1, 1},  // the largest code, 2^31 - 1
        {2, 2, 0.0, -2147485696.0, 0, 1, 1},                                         // the smallest code, -2^31
    };
    for (const CodeCase& c : cases) {
        gFrame.ControlByte = 0x7F;  // whatever the previous frame left
        Encode(c.ig, c.id, c.volts, c.zero);
        ASSERT_EQ(gFrame.Count, FrameLength);
        // The model starts with select and clock high, so byte 0 can neither shift nor latch, and
        // the single expected word comes from select rising at the end.
        BoxModel box;
        for (std::uint8_t b : Bytes()) box.Feed(b);
        ASSERT_EQ(box.latched.size(), 1u);
        EXPECT_EQ(box.latched[0], c.sentCode) << c.volts << " " << c.zero;
        EXPECT_EQ(box.igField, c.igField) << c.ig;
        EXPECT_EQ(box.idField, c.idField) << c.id;
        // Byte 0 has select 1, clock and data 0, whatever came before.
        EXPECT_EQ(gFrame.Buffer[0] & 0x70, 0x10);
        EXPECT_EQ(gFrame.ControlByte, gFrame.Buffer[26]);
    }
}

// The volts are computed as the inverse of the encoder's scaling, so each code should come back
// exactly despite the floating-point steps. ASSERT is used in the loops so that the first mismatch
// ends the test instead of repeating for thousands of codes.
TEST_F(QLXPktM, RoundTripOverEveryCodeAndRangePair) {
    const std::int32_t ranges[] = {0, 1, 2, 7};
    // One box of each kind for the whole stream, as frames follow one another on the wire:
    // this file's own model, and the decoder the virtual instrument and the monitor share.
    BoxModel box;
    qlxwire::BoxLines shared, runs;
    std::size_t frames = 0;
    for (const std::int32_t ig : ranges) {
        for (const std::int32_t id : ranges) {
            // This covers three full turns of the 12-bit word: -4096 to -1, 0 to 4095 and 4096 to
            // 8191. LastEncodedCode gives the code before the cut, while the wire carries only its
            // low 12 bits.
            for (std::int32_t code = -4096; code <= 8191; ++code) {
                Encode(ig, id, (code - 2048) * 0.0025, 0.0);
                ASSERT_EQ(gFrame.Count, FrameLength);
                ASSERT_EQ(LastEncodedCode(), code);
                const std::size_t before = box.latched.size();
                int words = 0;
                qlxwire::ConverterWord word;
                for (std::int32_t i = 0; i < gFrame.Count; ++i) {
                    const std::uint8_t b = gFrame.Buffer[static_cast<std::size_t>(i)];
                    box.Feed(b);
                    if (const auto w = shared.Feed(b)) {
                        word = *w;
                        ++words;
                        ASSERT_EQ(i, FrameLength - 1) << "the word ends only with the frame";
                    }
                }
                const std::uint32_t sent = static_cast<std::uint32_t>(code) & 0xFFFu;
                ASSERT_EQ(box.latched.size(), before + 1) << code;
                // A frame with too few clock edges could still latch a plausible value made partly
                // of the previous word's bits, so the number of bits is checked before the value.
                ASSERT_EQ(box.latchedBits.back(), 12) << code;
                ASSERT_EQ(box.latched.back(), sent) << code;
                ASSERT_EQ(OptionOf(box.igField), ig <= 1 ? ig : 2) << ig;
                ASSERT_EQ(OptionOf(box.idField), id <= 1 ? id : 2) << id;
                ASSERT_EQ(words, 1) << code;
                ASSERT_TRUE(word.latched) << code;
                ASSERT_EQ(word.bits, 12) << code;
                ASSERT_EQ(word.code, static_cast<int>(sent)) << code;
                ASSERT_EQ(word.ig, ig <= 1 ? ig : 2) << ig;
                ASSERT_EQ(word.id, id <= 1 ? id : 2) << id;
                ASSERT_EQ(shared.lines(), gFrame.Buffer[26]);
                // The same frame taken as one run of bytes, as the monitor takes it.
                int runWords = 0;
                // This decoder keeps line levels of its own from frame to frame. Feeding the same
                // bytes to the other one again would disturb the state that its next frame depends
                // on.
                runs.FeedBytes(gFrame.Buffer.data(), static_cast<std::size_t>(gFrame.Count),
                               [&](const qlxwire::ConverterWord& w) {
                                   ++runWords;
                                   // A failing ASSERT inside the lambda returns from the lambda
                                   // only. The word has been counted by then, so the test goes on
                                   // with the failure recorded.
                                   ASSERT_EQ(w.code, word.code) << code;
                                   ASSERT_EQ(w.bits, 12) << code;
                                   ASSERT_EQ(w.ig, word.ig);
                                   ASSERT_EQ(w.id, word.id);
                               });
                ASSERT_EQ(runWords, 1) << code;
                ASSERT_EQ(runs.lines(), gFrame.Buffer[26]);
                ASSERT_EQ(gFrame.ControlByte, gFrame.Buffer[26]);
                ++frames;
            }
        }
    }
    // Four ig options times four id options make 16 pairs, each with 8191 + 4096 + 1 = 12288
    // codes.
    EXPECT_EQ(frames, 16u * 12288u);
    // Both range fields are 1 to 3 in each frame, so the low four bits are at least 0101 and a
    // byte can't be 0.
    EXPECT_FALSE(box.sawZeroByte);
    EXPECT_FALSE(box.sawBit7);
}

TEST_F(QLXPktM, RangeLinesHoldThroughoutAFrame) {
    // The 9 and the -3 take the third range like option 2, so the out-of-range path is covered as
    // well.
    for (const std::int32_t ig : {0, 1, 2, 9}) {
        for (const std::int32_t id : {0, 1, 2, -3}) {
            Encode(ig, id, 1.2345, 3.0);
            BoxModel box;
            for (std::uint8_t b : Bytes()) box.Feed(b);
            EXPECT_TRUE(box.rangesSteady) << ig << " " << id;
        }
    }
}

struct FailCase {
    double volts, zero;
    std::int32_t number;
};

// A finite value whose rounded code does not fit 32 signed bits gives Overflow; an infinite or NaN
// value, given or computed, gives FloatingPoint. So 1e300 / 0.0025 = 4e302 overflows as a code,
// while 1e308 / 0.0025 already exceeds the range of a double.
TEST_F(QLXPktM, FailuresKeepThePreviousFrame) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FailCase cases[] = {
        {0.0, 1e10, ErrorNumber::Overflow},
        {0.0, -1e10, ErrorNumber::Overflow},
        {1e300, 0.0, ErrorNumber::Overflow},
        {0.0, 2147481599.5, ErrorNumber::Overflow},   // 2^31 - 0.5 rounds to even, 2^31
        {0.0, -2147485697.0, ErrorNumber::Overflow},  // -2^31 - 1
        {inf, 0.0, ErrorNumber::FloatingPoint},
        {-inf, 0.0, ErrorNumber::FloatingPoint},
        {0.0, inf, ErrorNumber::FloatingPoint},
        {nan, 0.0, ErrorNumber::FloatingPoint},
        {0.0, nan, ErrorNumber::FloatingPoint},
        {inf, -inf, ErrorNumber::FloatingPoint},
        {1e308, 0.0, ErrorNumber::FloatingPoint},  // the quotient itself is not finite
    };
    for (const FailCase& c : cases) {
        Encode(0, 1, 1.25, 0.0);
        const ControlFrame before = gFrame;
        try {
            // The ranges differ from those of the good frame, so even a single byte written before
            // the error would show up in the comparison.
            Encode(2, 2, c.volts, c.zero);
            ADD_FAILURE() << "no error for " << c.volts << " " << c.zero;
        } catch (const RunTimeError& e) {
            EXPECT_EQ(e.Number, c.number) << c.volts << " " << c.zero;
        }
        EXPECT_EQ(gFrame.Buffer, before.Buffer);
        EXPECT_EQ(gFrame.Count, before.Count);
        EXPECT_EQ(gFrame.ControlByte, before.ControlByte);
        EXPECT_EQ(LastEncodedCode(), 2548) << "the code of the frame kept";
    }
}

// Any non-zero value raises the masked bits, as 1, -1 and 2 show, and 0 clears them; repeating a
// call changes nothing. Clearing the ig mask takes 0x55 to 0x54 and leaves the 0x04 of the id
// field alone.
TEST_F(QLXPktM, SetControlLineTouchesOnlyItsMask) {
    gFrame.ControlByte = 0x05;
    SetControlLine(Line::Clock, 1);
    EXPECT_EQ(gFrame.ControlByte, 0x45);
    SetControlLine(Line::Data, -1);
    EXPECT_EQ(gFrame.ControlByte, 0x65);
    SetControlLine(Line::Select, 2);
    EXPECT_EQ(gFrame.ControlByte, 0x75);
    SetControlLine(Line::Data, 0);
    EXPECT_EQ(gFrame.ControlByte, 0x55);
    SetControlLine(Line::Data, 0);
    EXPECT_EQ(gFrame.ControlByte, 0x55);
    SetControlLine(Line::IgMask, 0);
    EXPECT_EQ(gFrame.ControlByte, 0x54);
    SetControlLine(0xFF, 0);
    EXPECT_EQ(gFrame.ControlByte, 0x00);
}

TEST_F(QLXPktM, AppendStopsAtTheBufferEnd) {
    gFrame.Count = 62;
    gFrame.ControlByte = 0x2A;
    AppendControlByte();
    AppendControlByte();
    EXPECT_EQ(gFrame.Count, 64);
    EXPECT_EQ(gFrame.Buffer[62], 0x2A);
    EXPECT_EQ(gFrame.Buffer[63], 0x2A);
    const auto buffer = gFrame.Buffer;
    // A new byte value makes a stray write visible: the last slots hold 0x2A, so an overwrite with
    // 0x11 would fail the buffer comparison.
    gFrame.ControlByte = 0x11;
    try {
        AppendControlByte();
        ADD_FAILURE() << "append past the end";
    } catch (const RunTimeError& e) {
        EXPECT_EQ(e.Number, ErrorNumber::SubscriptOutOfRange);
    }
    EXPECT_EQ(gFrame.Count, 64);
    EXPECT_EQ(gFrame.Buffer, buffer);
}

TEST_F(QLXPktM, EncodingStartsFromAnEmptyFrame) {
    // A frame full to the brim before encoding is no obstacle: encoding starts from 0.
    gFrame.Count = 64;
    Encode(2, 2, 0.0, 0.0);
    EXPECT_EQ(gFrame.Count, FrameLength);
    EXPECT_EQ(gFrame.Buffer[0], 0x15);
}

}  // namespace
}  // namespace qlxbox::link
