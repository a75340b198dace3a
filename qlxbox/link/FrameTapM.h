// The tap on the wire: every frame QLXBox writes to the box goes through WriteFrameBytes,
// which offers the bytes, as written, to whoever observes them (the monitor window, a
// communication log). With nothing attached a write costs one extra branch: no
// allocation, no lock, no call.
//
// Observers live in a small fixed table (FrameObserverSlots entries), attached and
// detached by the owner of each observer; the table never allocates. An observer is
// called on the user-interface thread, inside the write's caller (the exerciser's run
// loop or a frame send), right after the library's write call returned and before any
// wait for the chip. It must be quick, must not raise, must not pump events and must
// not attach or detach observers; the bytes are valid only during the call.
#pragma once

#include "qlxbox/link/FT_D2XXM.h"

#include <cstdint>

namespace qlxbox {

// One write call as the box received it.
struct TappedFrame {
    const std::uint8_t* Bytes = nullptr;
    std::uint32_t Count = 0;    // bytes handed to the write
    std::uint32_t Written = 0;  // bytes the library reports taken; the box saw these
    std::int32_t Status = 0;    // the write call's status, 0 success
    // The converter code the encoder meant the bytes to latch (0..4095), or -1 when the
    // bytes are not the encoded frame.
    std::int32_t IntendedCode = -1;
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

namespace tap {
inline int gObserverCount = 0;
void Offer(const std::uint8_t* bytes, FT_DWORD count, FT_DWORD written, FT_STATUS status);
}  // namespace tap

// One library write of bytes[0..count), then the offer to the observers; written must
// not be null. Raises as D2xx()
// does when the library is missing; nothing is offered then.
inline FT_STATUS WriteFrameBytes(FT_HANDLE handle, const std::uint8_t* bytes, FT_DWORD count, FT_DWORD* written) {
    const FT_STATUS status = D2xx().Write(handle, const_cast<std::uint8_t*>(bytes), count, written);
    if (tap::gObserverCount != 0) tap::Offer(bytes, count, *written, status);
    return status;
}

}  // namespace qlxbox
