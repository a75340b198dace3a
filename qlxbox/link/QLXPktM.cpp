// Control frame encoder: the only place that knows how a 12-bit converter word is
// shifted in.
#include "qlxbox/link/QLXPktM.h"

#include "qlxbox/core/Numbers.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "wire/BoxLines.h"

#include <cmath>

namespace qlxbox::link {

using core::FloatingPointError;
using core::gFrame;
using core::gSettings;
using core::SubscriptOutOfRangeError;
using core::ToInt32;

namespace {
using Line = qlxwire::BoxLines;

// Holds the full code, not cut to 12 bits; EncodedMeaning does the masking.
std::int32_t gLastCode = 0;
FrameSettings gLastSettings;

std::uint8_t IgField(std::int32_t range) { return static_cast<std::uint8_t>(qlxwire::RangeField(range)); }
std::uint8_t IdField(std::int32_t range) {
    return static_cast<std::uint8_t>(qlxwire::RangeField(range) << qlxwire::IdFieldShift);
}

// The line operations, kept in this file so the encoder's 27 stores compile inline.
inline void SetLine(std::uint8_t mask, std::int32_t value) {
    if (value != 0) gFrame.ControlByte = static_cast<std::uint8_t>(gFrame.ControlByte | mask);
    else gFrame.ControlByte = static_cast<std::uint8_t>(gFrame.ControlByte & ~mask);
}

inline void Append() {
    // The count belongs to the shared gFrame, so a negative value is refused as well as a full
    // buffer, before anything is stored.
    if (gFrame.Count < 0 || gFrame.Count >= static_cast<std::int32_t>(gFrame.Buffer.size()))
        throw SubscriptOutOfRangeError();
    gFrame.Buffer[static_cast<std::size_t>(gFrame.Count)] = gFrame.ControlByte;
    ++gFrame.Count;
}
}  // namespace

// The offset dacZero is in converter counts, not volts, so it is added after the division. NaN and
// infinity are refused before the conversion to an integer.
std::int32_t ConverterCodeOf(double volts, double dacZero) {
    const double q = volts / qlxwire::VoltsPerCount;
    const double z = dacZero + static_cast<double>(qlxwire::MidScaleCode);
    const double sum = q + z;
    if (!std::isfinite(sum)) throw FloatingPointError();
    return ToInt32(sum);
}

void SetControlLine(std::uint8_t mask, std::int32_t value) { SetLine(mask, value); }

void AppendControlByte() { Append(); }

void EncodeControlFrame() {
    // Checked before the frame is touched, so that a failure keeps the old frame.
    const std::int32_t code = ConverterCodeOf(gSettings.VdVolts, gSettings.DacZero);
    // The unsigned cast gives negative codes defined bits. Only bits 11 to 0 are sent, so code
    // 4096 goes out as 0 and -1 as 4095.
    auto bit = [code](int k) { return static_cast<std::int32_t>((static_cast<std::uint32_t>(code) >> k) & 1u); };

    // This assignment clears the control lines and sets both range fields; SetLine then changes
    // only its mask's bits.
    gFrame.ControlByte = static_cast<std::uint8_t>(IgField(gSettings.IgRange) | IdField(gSettings.IdRange));
    gFrame.Count = 0;

    SetLine(Line::Select, 1);
    Append();
    SetLine(Line::Clock, 0);
    SetLine(Line::Data, bit(11));
    Append();
    SetLine(Line::Select, 0);
    Append();
    // Each pass raises the clock on the bit already on the data line, then lowers it and puts out
    // the next; the first rise carries bit 11. Three stores before the loop, 22 in it and two
    // after make the 27 of FrameLength.
    for (int k = 10; k >= 0; --k) {
        SetLine(Line::Clock, 1);
        Append();
        SetLine(Line::Clock, 0);
        SetLine(Line::Data, bit(k));
        Append();
    }
    // Bit 0 was put out by the last pass and still needs its own clock rise before Select goes up.
    SetLine(Line::Clock, 1);
    Append();
    SetLine(Line::Select, 1);
    Append();
    // Recorded after the last store, so an Append that raises leaves the previous meaning in
    // place.
    gLastSettings = {gSettings.IgRange, gSettings.IdRange, gSettings.VdVolts};
    gLastCode = code;
}

std::int32_t LastEncodedCode() { return gLastCode; }

FrameMeaning EncodedMeaning() { return {gLastSettings, gLastCode & 0xFFF}; }

// Volts outside the converter's span wrap with the masked code, and the reported voltage follows
// the wrapped code rather than the request.
FrameMeaning EncodedMeaningInBoxVolts() {
    FrameMeaning meaning = EncodedMeaning();
    meaning.Settings.VdVolts = qlxwire::CodeVolts(meaning.IntendedCode);
    return meaning;
}

}  // namespace qlxbox::link
