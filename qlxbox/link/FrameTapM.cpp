/*
 * Keeps the table of wire observers and answers from the record of what the box was last sent.
 * WriteFrame, inline in the header, fills gSent and calls Offer only while gObserverCount is not
 * zero, so table and count must change together. The settings and volts queries use the last
 * complete write, not the last attempt, until ClearSentRecord empties the record.
 */
#include "qlxbox/link/FrameTapM.h"

#include "wire/BoxLines.h"

#include <array>
#include <limits>

namespace qlxbox::link {

using core::gSettings;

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
        // Later observers move down one slot, so the filled slots stay contiguous for Offer: A, B,
        // C without A becomes B, C, null.
        for (int j = i + 1; j < tap::gObserverCount; ++j)
            gObservers[static_cast<std::size_t>(j - 1)] = gObservers[static_cast<std::size_t>(j)];
        gObservers[static_cast<std::size_t>(--tap::gObserverCount)] = nullptr;
        return;
    }
}

int AttachedFrameObservers() { return tap::gObserverCount; }

FrameSettings LastSentSettings() {
    if (gSent.AnyTaken) return gSent.Taken.Settings;
    return {gSettings.IgRange, gSettings.IdRange, gSettings.VdVolts};
}

void ClearSentRecord() { gSent = {}; }

QString FrameWriteFailure(const FrameWrite& write) {
    if (!write.Opened) return QStringLiteral("not open");
    // The status is tested before the byte count, so a write that failed and was also short
    // reports the status text.
    if (write.Status != 0) return D2xxStatusText(write.Status);
    if (write.Written != write.Count) return QStringLiteral("wrote %1 of %2 bytes").arg(write.Written).arg(write.Count);
    return {};
}

namespace tap {

void Offer(const TappedFrame& frame) {
    for (int i = 0; i < gObserverCount; ++i) gObservers[static_cast<std::size_t>(i)]->FrameWritten(frame);
}

}  // namespace tap

double LastTakenBoxVolts() {
    if (!gSent.AnyTaken) return std::numeric_limits<double>::quiet_NaN();
    return qlxwire::CodeVolts(gSent.Taken.IntendedCode & 0xFFF);
}

}  // namespace qlxbox::link
