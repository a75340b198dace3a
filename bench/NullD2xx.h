// A D2XX table with no device behind it: every call succeeds, every write takes all its
// bytes and the transmit queue is always empty. Benchmarks replace single calls of it.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

namespace benchsupport {

namespace nulld2xx {
inline FT_STATUS Write(FT_HANDLE, void*, FT_DWORD n, FT_DWORD* written) {
    *written = n;
    return 0;
}
inline FT_STATUS Status(FT_HANDLE, FT_DWORD* rx, FT_DWORD* tx, FT_DWORD* ev) {
    *rx = *tx = *ev = 0;
    return 0;
}
inline FT_STATUS CreateList(FT_DWORD* n) {
    *n = 0;
    return 0;
}
}  // namespace nulld2xx

inline d2xx::D2xxCalls NullD2xxCalls() {
    d2xx::D2xxCalls t;
    // Every call succeeds and touches nothing, but for those that answer with counts.
#define QLX_D2XX_NULL(name, parameters) t.name = [](auto...) -> FT_STATUS { return 0; };
    QLX_D2XX_CALLS(QLX_D2XX_NULL)
#undef QLX_D2XX_NULL
    t.Write = &nulld2xx::Write;
    t.GetStatus = &nulld2xx::Status;
    t.CreateDeviceInfoList = &nulld2xx::CreateList;
    return t;
}

}  // namespace benchsupport
