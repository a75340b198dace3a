// USB device port over the one DeviceLink: open and configure, close, send a frame and
// wait until the chip has taken it. Every library call goes through D2xx(), which raises
// when the library is missing; statuses are passed through unchanged.
#include "qlxbox/link/USBPortM.h"

#include "platform/desktop/EventWait.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/FrameTapM.h"

namespace qlxbox::link {

using core::gLink;
using core::QuotedText;
using core::RunTimeError;

namespace {

constexpr std::int32_t NoDeviceOpen = 1;
constexpr std::uint8_t LatencyMilliseconds = 2;
constexpr FT_DWORD TransferSize = 65536;
constexpr std::int32_t TrailingWait = 2;

// A device that keeps reporting queued bytes without failing would hold a send for
// ever; after this long the drain gives up.
constexpr std::int64_t DrainBoundMilliseconds = 2000;
constexpr std::int32_t DrainGaveUp = d2xx::FT_OTHER_ERROR;

std::int32_t AsStatus(FT_STATUS s) { return static_cast<std::int32_t>(s); }

struct Poll {
    std::int32_t status;
    FT_DWORD txQueue;
};

Poll PollStatus() {
    FT_DWORD rx = 0, tx = 0, events = 0;
    const std::int32_t status = AsStatus(D2xx().GetStatus(gLink.Handle, &rx, &tx, &events));
    return {status, tx};
}

// The open and configuration sequence; `call` names the call whose status ended it.
std::int32_t OpenAndConfigure(const char*& call) {
    const d2xx::D2xxCalls& ft = D2xx();
    FT_HANDLE handle = nullptr;
    if (gLink.PortNumber != 0) {
        call = "FT_Open";
        gLink.LastStatus = AsStatus(ft.Open(gLink.PortNumber, &handle));
    } else {
        // The same 8-bit bytes as in the configuration file and the device's own list.
        QByteArray serial = gLink.SerialNumber.toLatin1();
        call = "FT_OpenEx";
        gLink.LastStatus = AsStatus(ft.OpenEx(serial.data(), d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle));
    }
    if (gLink.LastStatus != 0) return gLink.LastStatus;
    gLink.Handle = handle;

    call = "FT_ResetDevice";
    gLink.LastStatus = AsStatus(ft.ResetDevice(gLink.Handle));
    if (gLink.LastStatus != 0) return gLink.LastStatus;
    call = "FT_SetLatencyTimer";
    gLink.LastStatus = AsStatus(ft.SetLatencyTimer(gLink.Handle, LatencyMilliseconds));
    if (gLink.LastStatus != 0) return gLink.LastStatus;
    call = "FT_SetUSBParameters";
    gLink.LastStatus = AsStatus(ft.SetUSBParameters(gLink.Handle, TransferSize, TransferSize));
    if (gLink.LastStatus != 0) return gLink.LastStatus;
    call = "FT_SetFlowControl";
    gLink.LastStatus = AsStatus(ft.SetFlowControl(gLink.Handle, 0, 0, 0));
    return gLink.LastStatus;
}

QString DeviceAsked() {
    if (gLink.PortNumber != 0) return QStringLiteral("index=") + QString::number(gLink.PortNumber);
    return QStringLiteral("serial=") + QString::fromUtf8(QuotedText(gLink.SerialNumber));
}

}  // namespace

void OpenDeviceLink() {
    gLink.SettleDelay = 2;
    ClearSentRecord();
    ClosePort();
    OpenPort();
}

void CloseDeviceLink() { ClosePort(); }

std::int32_t OpenPort() {
    const char* call = "";
    std::int32_t status = 0;
    try {
        status = OpenAndConfigure(call);
    } catch (const RunTimeError& error) {
        LogDeviceOpenError(error.Number, error.Description);
        throw;
    }
    LogDeviceOpen(DeviceAsked(), status, call);
    return status;
}

std::int32_t ClosePort() {
    if (!gLink.Handle) {
        gLink.LastStatus = NoDeviceOpen;
        return NoDeviceOpen;
    }
    gLink.LastStatus = AsStatus(D2xx().Close(gLink.Handle));
    gLink.Handle = nullptr;
    LogDeviceClose(gLink.LastStatus);
    return gLink.LastStatus;
}

std::int32_t SendControlFrame(const std::uint8_t* bytes, std::int16_t lastIndex, const FrameMeaning& meaning,
                              FrameWrite* write) {
    if (write) *write = {};
    if (!gLink.Handle) return NoDeviceOpen;
    platform::EventWaiter& waiter = platform::CurrentEventWaiter();

    // An index below -1 would make a negative count; it is sent as the empty frame.
    const FT_DWORD count = lastIndex < 0 ? 0 : static_cast<FT_DWORD>(lastIndex) + 1;
    const FrameWrite wrote = WriteFrame(FrameOrigin::Pump, bytes, count, meaning);
    if (write) *write = wrote;

    // Handlers run during every wait and may close or re-open the link, so the handle is
    // read afresh for each call; a link closed meanwhile ends the send as "no device".
    bool gaveUp = false;
    if (wrote.Complete()) {
        // The bound's clock is read only once the queue is found not empty: most frames
        // are taken at the first poll and need no clock.
        std::int64_t start = 0;
        bool timing = false;
        for (;;) {
            const Poll poll = PollStatus();
            gLink.LastStatus = poll.status;
            if (gLink.LastStatus != 0) break;
            if (poll.txQueue != 0) {
                if (!timing) {
                    start = waiter.nowMilliseconds();
                    timing = true;
                }
                WaitHundredths(gLink.SettleDelay);
            }
            if (!gLink.Handle) return NoDeviceOpen;
            if (gLink.LastStatus != 0) break;
            if (poll.txQueue == 0) {
                WaitHundredths(gLink.SettleDelay);
                if (!gLink.Handle) return NoDeviceOpen;
                break;
            }
            if (waiter.nowMilliseconds() - start >= DrainBoundMilliseconds) {
                gaveUp = true;
                break;
            }
        }
    }

    WaitHundredths(TrailingWait);
    if (!gLink.Handle) return NoDeviceOpen;
    const Poll final = PollStatus();
    gLink.LastStatus = final.status;
    // A drain that gave up is a failure unless the chip took the bytes in the last wait.
    if (gaveUp && gLink.LastStatus == 0 && final.txQueue != 0) gLink.LastStatus = DrainGaveUp;
    return gLink.LastStatus;
}

FrameWrite WriteRampFrame(const std::uint8_t* bytes, std::uint32_t count, const FrameMeaning& meaning) {
    return WriteFrame(FrameOrigin::Pump, bytes, count, meaning);
}

void WaitHundredths(std::int32_t n) {
    if (n <= 0) return;
    platform::CurrentEventWaiter().wait(static_cast<std::int64_t>(n) * 10);
}

}  // namespace qlxbox::link
