#include "qlxbox/link/FrameTapM.h"

#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/QLXPktM.h"

#include <array>

namespace qlxbox {

namespace {
// Attached observers fill the first gObserverCount slots, in the order they attached.
std::array<FrameObserver*, FrameObserverSlots> gObservers{};
}  // namespace

bool AttachFrameObserver(FrameObserver& observer) {
    for (int i = 0; i < tap::gObserverCount; ++i)
        if (gObservers[static_cast<std::size_t>(i)] == &observer) return true;
    if (tap::gObserverCount == FrameObserverSlots) return false;
    gObservers[static_cast<std::size_t>(tap::gObserverCount++)] = &observer;
    return true;
}

void DetachFrameObserver(FrameObserver& observer) {
    for (int i = 0; i < tap::gObserverCount; ++i) {
        if (gObservers[static_cast<std::size_t>(i)] != &observer) continue;
        for (int j = i + 1; j < tap::gObserverCount; ++j)
            gObservers[static_cast<std::size_t>(j - 1)] = gObservers[static_cast<std::size_t>(j)];
        gObservers[static_cast<std::size_t>(--tap::gObserverCount)] = nullptr;
        return;
    }
}

int AttachedFrameObservers() { return tap::gObserverCount; }

namespace tap {

void Offer(const std::uint8_t* bytes, FT_DWORD count, FT_DWORD written, FT_STATUS status) {
    TappedFrame frame;
    frame.Bytes = bytes;
    frame.Count = count;
    // A library that claims more than it was given is not believed beyond the buffer.
    frame.Written = written < count ? written : count;
    frame.Status = static_cast<std::int32_t>(status);
    frame.IntendedCode =
        bytes == gFrame.Buffer.data() && count == static_cast<FT_DWORD>(gFrame.Count) ? LastEncodedCode() & 0xFFF : -1;
    for (int i = 0; i < gObserverCount; ++i) gObservers[static_cast<std::size_t>(i)]->FrameWritten(frame);
}

}  // namespace tap

}  // namespace qlxbox
