// USB device port: opens, configures and closes the one device link, and writes a
// control frame and waits until the chip has taken it.
#pragma once

#include "qlxbox/link/QLXPktM.h"

#include <cstdint>

namespace qlxbox {

// The settings of the last frame whose bytes the library took in full.
struct WrittenFrame {
    bool Any = false;  // no frame written yet
    FrameSettings Settings;
};
inline WrittenFrame gWritten;
void NoteFrameWritten(const FrameSettings& settings);
// What the instrument was last sent; before the first frame, the settings in force.
FrameSettings LastSentSettings();

void OpenDeviceLink();
void CloseDeviceLink();
std::int32_t OpenPort();
std::int32_t ClosePort();
// Sends bytes[0..lastIndex] and waits, pumping events, until the transmit queue is empty.
// With origin, the settings the bytes were encoded from are noted once the write took
// them all.
std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex, const FrameSettings* origin = nullptr);
// Waits n hundredths of a second, sleeping in the event loop.
void WaitHundredths(std::int32_t n);

}  // namespace qlxbox
