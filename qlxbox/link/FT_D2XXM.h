// The D2XX calls as the program reaches them: bound to the vendor library at first use,
// or to a table that a test or tool installs.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

#include <QString>

namespace qlxbox {

// The library's file name on this platform (libftd2xx.so, or FTD2XX.DLL on Windows).
QString D2xxLibraryName();

// The bound call table. Loads the library on first use; raises RunTimeError 53 when the
// library cannot be found and 48 when it cannot be loaded or lacks a call we need (all
// calls are resolved at binding, so every entry of the returned table is set). A failed
// binding is tried again at the next use.
const d2xx::D2xxCalls& D2xx();

// Replaces the bound table (tests, benchmarks). nullptr goes back to the vendor library,
// bound afresh at the next use.
// The table must set every entry (std::invalid_argument otherwise).
void InstallD2xxCalls(const d2xx::D2xxCalls* calls);

}  // namespace qlxbox
