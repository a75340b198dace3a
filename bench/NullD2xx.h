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
inline FT_STATUS Open(int, FT_HANDLE*) { return 0; }
inline FT_STATUS OpenEx(void*, FT_DWORD, FT_HANDLE*) { return 0; }
inline FT_STATUS HandleCall(FT_HANDLE) { return 0; }
inline FT_STATUS Latency(FT_HANDLE, std::uint8_t) { return 0; }
inline FT_STATUS UsbParameters(FT_HANDLE, FT_DWORD, FT_DWORD) { return 0; }
inline FT_STATUS FlowControl(FT_HANDLE, std::uint16_t, std::uint8_t, std::uint8_t) { return 0; }
inline FT_STATUS CreateList(FT_DWORD* n) {
    *n = 0;
    return 0;
}
inline FT_STATUS Detail(FT_DWORD, FT_DWORD*, FT_DWORD*, FT_DWORD*, FT_DWORD*, void*, void*, FT_HANDLE*) { return 0; }
}  // namespace nulld2xx

inline d2xx::D2xxCalls NullD2xxCalls() {
    d2xx::D2xxCalls t;
    t.Open = &nulld2xx::Open;
    t.OpenEx = &nulld2xx::OpenEx;
    t.Close = &nulld2xx::HandleCall;
    t.ResetDevice = &nulld2xx::HandleCall;
    t.SetLatencyTimer = &nulld2xx::Latency;
    t.SetUSBParameters = &nulld2xx::UsbParameters;
    t.SetFlowControl = &nulld2xx::FlowControl;
    t.Write = &nulld2xx::Write;
    t.GetStatus = &nulld2xx::Status;
    t.CreateDeviceInfoList = &nulld2xx::CreateList;
    t.GetDeviceInfoDetail = &nulld2xx::Detail;
    return t;
}

}  // namespace benchsupport
