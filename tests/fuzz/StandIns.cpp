#include "tests/fuzz/StandIns.h"

#include "qlxbox/link/USBPortM.h"

namespace qlxbox {

std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex, const FrameSettings*) {
    fuzz::gSentFrames.emplace_back(bytes, bytes + lastIndex + 1);
    return 0;
}

}  // namespace qlxbox
