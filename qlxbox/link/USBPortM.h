// USB device port: opens, configures and closes the one device link, and writes a
// control frame and waits until the chip has taken it.
#pragma once

#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/QLXPktM.h"

#include <cstdint>

namespace qlxbox::link {

// Closes and opens the link afresh; the record of what the box was last sent is cleared.
void OpenDeviceLink();
void CloseDeviceLink();
std::int32_t OpenPort();
std::int32_t ClosePort();
// Writes bytes[0..lastIndex], which mean what meaning says, as the pump's frame and waits,
// pumping events, until the transmit queue is empty. write, when given, gets the outcome
// of the write itself (with no device open: not opened, nothing written).
std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex, const FrameMeaning& meaning,
                              FrameWrite* write = nullptr);
// Writes one frame of a drain-voltage ramp, bytes[0..count), through the one frame write,
// with no wait for the chip: the ramp paces its frames itself.
FrameWrite WriteRampFrame(const std::uint8_t* bytes, std::uint32_t count, const FrameMeaning& meaning);
// Waits n hundredths of a second, sleeping in the event loop.
void WaitHundredths(std::int32_t n);

}  // namespace qlxbox::link
