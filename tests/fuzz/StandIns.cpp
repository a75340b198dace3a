#include "tests/fuzz/StandIns.h"

#include "qlxbox/link/USBPortM.h"
#include "qlxbox/shell/ProgramWindows.h"

#include <cstdio>
#include <cstdlib>

namespace qlxbox {

// The fuzz targets run without windows; creating one would be a fault of the harness.
QLXBoxF& LoadQLXBoxF() {
    std::fprintf(stderr, "a fuzz target asked for the parameter window\n");
    std::abort();
}

std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex) {
    fuzz::gSentFrames.emplace_back(bytes, bytes + lastIndex + 1);
    return 0;
}

}  // namespace qlxbox
