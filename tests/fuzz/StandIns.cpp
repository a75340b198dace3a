#include "tests/fuzz/StandIns.h"

#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/USBPortM.h"

namespace qlxbox {

std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex, const FrameMeaning&,
                              FrameWrite* write) {
    if (write) *write = {true, 0, static_cast<std::uint32_t>(lastIndex + 1), static_cast<std::uint32_t>(lastIndex + 1)};
    fuzz::gSentFrames.emplace_back(bytes, bytes + lastIndex + 1);
    return 0;
}

FrameWrite WriteRampFrame(const std::uint8_t* bytes, std::uint32_t count, const FrameMeaning&) {
    fuzz::gSentFrames.emplace_back(bytes, bytes + count);
    return {true, 0, count, count};
}

void WaitHundredths(std::int32_t) {}

// The communication log writes nothing here; its switch keeps its state, so that the
// configuration's round trip carries it.
namespace {
bool gCommLogOn = false;
}

bool CommLogOn() { return gCommLogOn; }
void SetCommLog(bool on) { gCommLogOn = on; }
void LogCommand(const CommandOrigin&, const QString&, CommandOutcome) {}

}  // namespace qlxbox
