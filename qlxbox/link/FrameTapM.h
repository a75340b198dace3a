// The road on the wire: every frame QLXBox writes to the box goes through WriteFrame,
// which carries where the frame comes from and what it means (the settings it was
// encoded from and the converter code it is to latch). It keeps the record of what the
// box was last sent, and offers each write, as written, to whoever observes the wire
// (the monitor window, the communication log). With nothing attached a write costs one
// extra branch: no allocation, no lock, no call.
//
// Observers live in a small fixed table (FrameObserverSlots entries), attached and
// detached by the owner of each observer; the table never allocates. An observer is
// called on the user-interface thread, inside the write's caller (the exerciser's run
// loop or a frame send), right after the library's write call returned and before any
// wait for the chip. It must be quick, must not raise, must not pump events and must
// not attach or detach observers; the bytes are valid only during the call.
#pragma once

#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/QLXPktM.h"

#include <QString>
#include <cstdint>

namespace qlxbox::link {

// Who wrote a frame.
enum class FrameOrigin { Pump, Exerciser };

// One write call as the box received it.
struct TappedFrame {
    const std::uint8_t* Bytes = nullptr;
    std::uint32_t Count = 0;    // bytes handed to the write
    std::uint32_t Written = 0;  // bytes the library reports taken; the box saw these
    std::int32_t Status = 0;    // the write call's status, 0 success
    FrameOrigin Origin = FrameOrigin::Pump;
    FrameMeaning Meaning;
};

class FrameObserver {
public:
    virtual void FrameWritten(const TappedFrame& frame) noexcept = 0;

protected:
    ~FrameObserver() = default;
};

constexpr int FrameObserverSlots = 4;

// False when every slot is taken; attaching an observer twice keeps one entry.
bool AttachFrameObserver(FrameObserver& observer);
// Does nothing for an observer that is not attached.
void DetachFrameObserver(FrameObserver& observer);
int AttachedFrameObservers();

// What the box was last sent since the device was opened.
struct SentRecord {
    // The last write, whatever became of it; none since the open when Writes is 0.
    std::uint64_t Writes = 0;
    std::int32_t Status = 0;
    std::uint32_t Written = 0;
    std::uint32_t Count = 0;
    // The meaning of the last frame the box took in full (status 0, every byte).
    bool AnyTaken = false;
    FrameMeaning Taken;
};
inline SentRecord gSent;

// The settings the box holds as far as QLXBox knows: the last frame it took in full;
// before that (no frame since the open), the settings in force.
FrameSettings LastSentSettings();
// The drain voltage the box puts out for the converter code of the last frame it took in
// full; NaN when it took none since the device was opened.
double LastTakenBoxVolts();
// Forgets what was sent: the device was opened afresh, and a re-powered box holds none
// of it.
void ClearSentRecord();

// The outcome of one frame write.
struct FrameWrite {
    bool Opened = false;  // a device was open and the library was called
    std::int32_t Status = 0;
    std::uint32_t Written = 0;
    std::uint32_t Count = 0;
    bool Complete() const { return Opened && Status == 0 && Written == Count; }
};

// Why a write did not reach the box in full, as the endpoint and the window say it:
// "not open", the library's status text ("I/O error"), or "wrote 10 of 27 bytes".
// Empty for a complete write.
QString FrameWriteFailure(const FrameWrite& write);

namespace tap {
inline int gObserverCount = 0;
void Offer(const TappedFrame& frame);
}  // namespace tap

// The one library write of bytes[0..count) to the open device, for origin, meaning what
// meaning says. Sets gLink.LastStatus and the record, then offers the write to the
// observers. With no device open nothing is called, noted or offered. Raises as D2xx()
// does when the library is missing; nothing is noted or offered then.
inline FrameWrite WriteFrame(FrameOrigin origin, const std::uint8_t* bytes, std::uint32_t count,
                             const FrameMeaning& meaning) {
    FrameWrite result;
    if (!core::gLink.Handle) return result;
    FT_DWORD written = 0;
    const FT_STATUS status = D2xx().Write(core::gLink.Handle, const_cast<std::uint8_t*>(bytes), count, &written);
    result.Opened = true;
    result.Status = static_cast<std::int32_t>(status);
    // A library that claims more than it was given is not believed beyond the buffer.
    result.Written = written < count ? static_cast<std::uint32_t>(written) : count;
    result.Count = count;
    core::gLink.LastStatus = result.Status;
    ++gSent.Writes;
    gSent.Status = result.Status;
    gSent.Written = result.Written;
    gSent.Count = count;
    if (result.Complete()) {
        gSent.AnyTaken = true;
        gSent.Taken = meaning;
    }
    if (tap::gObserverCount != 0) tap::Offer({bytes, count, result.Written, result.Status, origin, meaning});
    return result;
}

}  // namespace qlxbox::link
