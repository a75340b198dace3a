// USB device port: opens, configures and closes the one device link, and writes a
// control frame and waits until the chip has taken it.
#pragma once

#include <cstdint>

namespace qlxbox {

void OpenDeviceLink();
void CloseDeviceLink();
std::int32_t OpenPort();
std::int32_t ClosePort();
// Sends bytes[0..lastIndex] and waits, pumping events, until the transmit queue is empty.
std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex);
// Waits n hundredths of a second, sleeping in the event loop.
void WaitHundredths(std::int32_t n);

}  // namespace qlxbox
