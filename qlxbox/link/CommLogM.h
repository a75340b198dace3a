// The communication log's link events: the frames written to the box (taken from the
// frame tap, with the volts of each frame's own record) and the device's opening and
// closing. Switching the log on and off lives here too, since the frame observer joins
// and leaves the tap with it; the file and its lines are core's (qlxbox/core/LogSinkM.h),
// the commands' and the other events belong to the layers that raise them.
#pragma once

#include "qlxbox/core/LogSinkM.h"

#include <QString>
#include <cstdint>

namespace qlxbox::link {

// Opens or closes the log. An open that fails leaves it off and says so in a box.
void SetCommLog(bool on);
// At the end of the program: the last line, written out, and the file closed.
void CloseCommLog();

// How the device was asked for (by serial number or index), the driver's status and the
// call that gave it.
void LogDeviceOpen(const QString& how, std::int32_t status, const char* call);
void LogDeviceOpenError(std::int32_t number, const QString& description);
void LogDeviceClose(std::int32_t status);

// What the frames of one pass did, in place of a line each.
struct FramePassCounts {
    std::int64_t Frames = 0;
    std::int64_t Written = 0;  // bytes the library took
    std::int64_t Short = 0;    // writes that took fewer bytes than given
    std::int64_t Failed = 0;   // writes with a non-zero status
    std::int32_t FirstStatus = 0;
};
// While the log is on, the frames between these two calls are counted, not written one
// by one (the exerciser's passes).
void StartFramePass();
FramePassCounts EndFramePass();

}  // namespace qlxbox::link
