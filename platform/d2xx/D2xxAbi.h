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

using FT_OpenFn = FT_STATUS (*)(int deviceIndex, FT_HANDLE* handle);
using FT_OpenExFn = FT_STATUS (*)(void* arg, FT_DWORD flags, FT_HANDLE* handle);
using FT_CloseFn = FT_STATUS (*)(FT_HANDLE handle);
using FT_ResetDeviceFn = FT_STATUS (*)(FT_HANDLE handle);
using FT_SetLatencyTimerFn = FT_STATUS (*)(FT_HANDLE handle, std::uint8_t milliseconds);
using FT_SetUSBParametersFn = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD inTransferSize, FT_DWORD outTransferSize);
using FT_SetFlowControlFn = FT_STATUS (*)(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                                          std::uint8_t xoff);
using FT_WriteFn = FT_STATUS (*)(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten);
using FT_GetStatusFn = FT_STATUS (*)(FT_HANDLE handle, FT_DWORD* rxQueue, FT_DWORD* txQueue, FT_DWORD* eventStatus);
using FT_CreateDeviceInfoListFn = FT_STATUS (*)(FT_DWORD* deviceCount);
using FT_GetDeviceInfoDetailFn = FT_STATUS (*)(FT_DWORD index, FT_DWORD* flags, FT_DWORD* type, FT_DWORD* id,
                                               FT_DWORD* locationId, void* serialNumber, void* description,
                                               FT_HANDLE* handle);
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
    FT_OpenFn Open = nullptr;
    FT_OpenExFn OpenEx = nullptr;
    FT_CloseFn Close = nullptr;
    FT_ResetDeviceFn ResetDevice = nullptr;
    FT_SetLatencyTimerFn SetLatencyTimer = nullptr;
    FT_SetUSBParametersFn SetUSBParameters = nullptr;
    FT_SetFlowControlFn SetFlowControl = nullptr;
    FT_WriteFn Write = nullptr;
    FT_GetStatusFn GetStatus = nullptr;
    FT_CreateDeviceInfoListFn CreateDeviceInfoList = nullptr;
    FT_GetDeviceInfoDetailFn GetDeviceInfoDetail = nullptr;
};

}  // namespace d2xx
