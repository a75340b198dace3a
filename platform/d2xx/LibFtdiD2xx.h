// The D2XX call table over the open libftdi1 library, so that the port, the device
// report and the exerciser run a box with nothing of the vendor's installed. The
// libftdi1 calls are given as a table (bound by the caller with dlopen, or a test's
// fakes); the D2XX table calls through the one given last.
#pragma once

#include "platform/d2xx/D2xxAbi.h"
#include "platform/d2xx/LibFtdiAbi.h"
#include "platform/d2xx/SharedLibrary.h"

#include <QString>

namespace platform {

// The library's file name, a bare name for the normal search path.
QString LibFtdiLibraryName();

// Resolves every libftdi1 call (the libusb ones through the same handle, which reaches
// the library's own dependencies); false when any is missing.
bool ResolveLibFtdi(SharedLibraryLoader& loader, void* handle, libftdi::Calls& calls);
bool LibFtdiComplete(const libftdi::Calls& calls);

// Makes LibFtdiD2xxCalls() go through calls. Handles and the device list of an earlier
// table are forgotten without being closed: they belong to the table being replaced.
void UseLibFtdi(const libftdi::Calls& calls);

// The D2XX calls as libftdi1 gives them. Statuses: 1 for a handle that is not open, 2 when
// no device matches, 3 when the device does not open, 4 when a call on an open device
// fails, 18 otherwise.
const d2xx::D2xxCalls& LibFtdiD2xxCalls();

// libftdi1's text for the last failing call (with the cause, where one is known); empty
// when nothing failed yet.
QString LibFtdiLastError();

// What kept device index of the last listing from being read ("" when nothing did).
QString LibFtdiDeviceNote(FT_DWORD index);

// The library's own version text, e.g. "1.5".
QString LibFtdiVersion();

// The cause named when the box's USB device may not be opened by this user.
QString AccessDeniedCause();

}  // namespace platform
