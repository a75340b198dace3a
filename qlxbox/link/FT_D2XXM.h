// The D2XX calls as the program reaches them: bound at first use to the vendor library
// or to libftdi1 (as the configuration's driver choice says), or to a table that a test
// or tool installs.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

#include <QString>
#include <cstdint>

namespace qlxbox::link {

// The library's file name on this platform (libftd2xx.so, or FTD2XX.DLL on Windows).
QString D2xxLibraryName();

// Which library carries the calls. Auto takes the vendor library when it loads and
// libftdi1 otherwise.
enum class UsbDriver { Auto, D2xx, Libftdi };

// The configuration's choice; a change binds afresh at the next use. Auto at start.
void SetUsbDriver(UsbDriver driver);
UsbDriver UsbDriverChoice();
// As the configuration file writes them: "auto", "d2xx", "libftdi". Reading ignores
// case and surrounding spaces; an unknown name reads as Auto.
QString UsbDriverName(UsbDriver driver);
UsbDriver UsbDriverFromName(const QString& name);

// The bound call table. Loads the library on first use; raises RunTimeError 53 when the
// library cannot be found and 48 when it cannot be loaded or lacks a call we need (all
// calls are resolved at binding, so every entry of the returned table is set). With
// Auto, the error is libftdi1's when neither library loads. A failed binding is tried
// again at the next use.
const d2xx::D2xxCalls& D2xx();

// The library in use with its version, as the device report names it ("libftdi1 1.5");
// "none" when no library loads. Binds when nothing is bound yet.
QString DriverInUse();

// What the library in use noted about device index of its last listing, or about its
// last failing call; empty when it has nothing to say (the vendor library never has).
QString DriverDeviceNote(FT_DWORD index);
QString DriverLastError();

// A D2XX status as words ("I/O error" for 4); "status N" for a number the library does
// not define.
QString D2xxStatusText(std::int32_t status);

// Replaces the bound table (tests, benchmarks). nullptr goes back to the library,
// bound afresh at the next use. name is what DriverInUse() reports meanwhile.
// The table must set every entry (std::invalid_argument otherwise).
void InstallD2xxCalls(const d2xx::D2xxCalls* calls, const QString& name = QStringLiteral("installed table"));

}  // namespace qlxbox::link
