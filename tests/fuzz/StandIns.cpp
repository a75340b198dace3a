#include "tests/fuzz/StandIns.h"

#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/link/USBPortM.h"

namespace qlxbox::link {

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

}  // namespace qlxbox::link

// The communication log writes nothing here; its switch keeps its state, so that the
// configuration's round trip carries it.
namespace {
bool gCommLogOn = false;
}

namespace qlxbox::core {
bool CommLogOn() { return gCommLogOn; }
}  // namespace qlxbox::core

namespace qlxbox::link {
void SetCommLog(bool on) { gCommLogOn = on; }
}  // namespace qlxbox::link

namespace qlxbox::commands {
void LogCommand(const CommandOrigin&, const QString&, CommandOutcome) {}
}  // namespace qlxbox::commands
