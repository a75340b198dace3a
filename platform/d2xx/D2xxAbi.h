// Our own declarations of the D2XX USB driver calls this system makes, written from
// the vendor's published C interface. Both the program's loader and the virtual
// instrument use them, so the two always agree with the real library's binary interface.
#pragma once

#include <cstdint>

extern "C" {

using FT_HANDLE = void*;
// The vendor documents statuses and counts as 32-bit unsigned values.
using FT_STATUS = std::uint32_t;
using FT_DWORD = std::uint32_t;
}

// Every D2XX call this system makes, once, in the order the loader resolves them:
// X(Name, (parameters)). Each one returns FT_STATUS and is the library's symbol "FT_Name";
// the function types FT_NameFn, the table below, the loader, the libftdi1 backend, the
// fakes and the benchmarks' null table are all made from this list.
#define QLX_D2XX_CALLS(X)                                                                                            \
    X(Open, (int deviceIndex, FT_HANDLE* handle))                                                                    \
    X(OpenEx, (void* arg, FT_DWORD flags, FT_HANDLE* handle))                                                        \
    X(Close, (FT_HANDLE handle))                                                                                     \
    X(ResetDevice, (FT_HANDLE handle))                                                                               \
    X(SetLatencyTimer, (FT_HANDLE handle, std::uint8_t milliseconds))                                                \
    X(SetUSBParameters, (FT_HANDLE handle, FT_DWORD inTransferSize, FT_DWORD outTransferSize))                       \
    X(SetFlowControl, (FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon, std::uint8_t xoff))            \
    X(Write, (FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten))                        \
    X(GetStatus, (FT_HANDLE handle, FT_DWORD * rxQueue, FT_DWORD * txQueue, FT_DWORD * eventStatus))                 \
    X(CreateDeviceInfoList, (FT_DWORD * deviceCount))                                                                \
    X(GetDeviceInfoDetail, (FT_DWORD index, FT_DWORD * flags, FT_DWORD * type, FT_DWORD * id, FT_DWORD * locationId, \
                            void* serialNumber, void* description, FT_HANDLE* handle))

extern "C" {
#define QLX_D2XX_FUNCTION_TYPE(name, parameters) using FT_##name##Fn = FT_STATUS(*) parameters;
QLX_D2XX_CALLS(QLX_D2XX_FUNCTION_TYPE)
#undef QLX_D2XX_FUNCTION_TYPE
}

namespace d2xx {

enum Status : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_OTHER_ERROR = 18,
};

constexpr FT_DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr FT_DWORD SerialBufferSize = 16;
constexpr FT_DWORD DescriptionBufferSize = 64;

// One entry per call the system makes; a null entry means the symbol was not found.
struct D2xxCalls {
#define QLX_D2XX_ENTRY(name, parameters) FT_##name##Fn name = nullptr;
    QLX_D2XX_CALLS(QLX_D2XX_ENTRY)
#undef QLX_D2XX_ENTRY
};

#define QLX_D2XX_COUNT(name, parameters) +1
constexpr int D2xxCallCount = 0 QLX_D2XX_CALLS(QLX_D2XX_COUNT);
#undef QLX_D2XX_COUNT

// Whether every entry is set.
inline bool Complete(const D2xxCalls& t) {
#define QLX_D2XX_SET(name, parameters) &&t.name != nullptr
    return true QLX_D2XX_CALLS(QLX_D2XX_SET);
#undef QLX_D2XX_SET
}

}  // namespace d2xx
