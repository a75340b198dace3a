// Control frame encoder: the only place that knows how a 12-bit converter word is
// shifted in. The line layout is the box's (wire/BoxLines.h).
#pragma once

#include <cstdint>

namespace qlxbox::link {

constexpr std::int32_t FrameLength = 27;

// The settings a control frame was encoded from, so that what was sent can be told
// apart from what is pending.
struct FrameSettings {
    std::int32_t IgRange = 0;
    std::int32_t IdRange = 0;
    double VdVolts = 0.0;
};

// What a frame is meant to do: the settings it was encoded from and the converter code
// (0..4095) it is to latch.
struct FrameMeaning {
    FrameSettings Settings;
    std::int32_t IntendedCode = 0;
};

// The converter code a frame carries for volts with the converter offset dacZero, before
// only its low 12 bits are sent. Raises as EncodeControlFrame does.
std::int32_t ConverterCodeOf(double volts, double dacZero);
// Rebuilds gFrame from gSettings. Raises overflow or floating-point errors before
// touching the frame when the converter code cannot be formed.
void EncodeControlFrame();
// The converter code of the last successful encoding, before only its low 12 bits were
// sent; 0 before the first.
std::int32_t LastEncodedCode();
// The meaning of gFrame as the last successful encoding left it.
FrameMeaning EncodedMeaning();
// The same with the drain voltage the box puts out for the code (so within -5..+5 V),
// for frames whose settings are sweep samples rather than a setting the user holds.
FrameMeaning EncodedMeaningInBoxVolts();
// mask: one of the lines of qlxwire::BoxLines.
void SetControlLine(std::uint8_t mask, std::int32_t value);
// Raises subscript-out-of-range when the buffer is full.
void AppendControlByte();

}  // namespace qlxbox::link
