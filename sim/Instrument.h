// What the libftdi1 face asks of the instrument beyond the D2XX entry points it calls.
#pragma once

#include "platform/d2xx/D2xxAbi.h"

// The D2XX face's entry points, which the other face calls.
extern "C" {
FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_DWORD inTransferSize, FT_DWORD outTransferSize);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon, std::uint8_t xoff);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten);
FT_STATUS FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxQueue, FT_DWORD* txQueue, FT_DWORD* eventStatus);
FT_STATUS FT_CreateDeviceInfoList(FT_DWORD* deviceCount);
FT_STATUS FT_GetDeviceInfoDetail(FT_DWORD index, FT_DWORD* flags, FT_DWORD* type, FT_DWORD* id, FT_DWORD* locationId,
                                 void* serialNumber, void* description, FT_HANDLE* handle);
}

namespace qlxsim {

// The "denied" fault is in force: no device may be opened by this user.
bool AccessDenied();

}  // namespace qlxsim
