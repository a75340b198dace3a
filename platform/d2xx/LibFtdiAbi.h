// Our own declarations of the libftdi1 calls (and the few libusb-1.0 calls reached
// through it) that the libftdi1 backend makes, written from libftdi1's public C
// interface. Contexts and USB devices stay opaque; only the device list node and the
// version record are laid out here. The build checks them against the installed header
// where there is one.
#pragma once

#include <cstdint>

namespace libftdi {

struct Context;    // struct ftdi_context
struct UsbDevice;  // struct libusb_device
struct UsbHandle;  // struct libusb_device_handle

struct DeviceList {  // struct ftdi_device_list
    DeviceList* next;
    UsbDevice* dev;
};

struct VersionInfo {  // struct ftdi_version_info
    int major;
    int minor;
    int micro;
    const char* version_str;
    const char* snapshot_str;
};

constexpr int FtdiVendor = 0x0403;
constexpr unsigned char BitmodeReset = 0x00;  // plain FIFO / serial mode, bit-bang off
constexpr int DisableFlowControl = 0x0;
constexpr int UsbErrorAccess = -3;  // LIBUSB_ERROR_ACCESS

extern "C" {
using NewFn = Context* (*)();
using FreeFn = void (*)(Context*);
using GetLibraryVersionFn = VersionInfo (*)();
using UsbFindAllFn = int (*)(Context*, DeviceList**, int vendor, int product);
using ListFreeFn = void (*)(DeviceList**);
using UsbGetStringsFn = int (*)(Context*, UsbDevice*, char* manufacturer, int manufacturerLength, char* description,
                                int descriptionLength, char* serial, int serialLength);
using UsbOpenDevFn = int (*)(Context*, UsbDevice*);
using UsbCloseFn = int (*)(Context*);
using UsbResetFn = int (*)(Context*);
using SetLatencyTimerFn = int (*)(Context*, unsigned char latency);
using ChunkSizeFn = int (*)(Context*, unsigned int chunkSize);
using SetFlowControlFn = int (*)(Context*, int flowControl);
using SetBitmodeFn = int (*)(Context*, unsigned char bitmask, unsigned char mode);
using WriteDataFn = int (*)(Context*, const unsigned char* buffer, int size);
using PollModemStatusFn = int (*)(Context*, unsigned short* status);
using GetErrorStringFn = const char* (*)(Context*);
using UsbGetBusNumberFn = std::uint8_t (*)(UsbDevice*);
using UsbGetPortNumbersFn = int (*)(UsbDevice*, std::uint8_t* portNumbers, int length);
using UsbOpenFn = int (*)(UsbDevice*, UsbHandle**);
using UsbCloseHandleFn = void (*)(UsbHandle*);
}

// One entry per call, by the library's symbol name (in the comment).
struct Calls {
    NewFn New = nullptr;                              // ftdi_new
    FreeFn Free = nullptr;                            // ftdi_free
    GetLibraryVersionFn GetLibraryVersion = nullptr;  // ftdi_get_library_version
    UsbFindAllFn UsbFindAll = nullptr;                // ftdi_usb_find_all
    ListFreeFn ListFree = nullptr;                    // ftdi_list_free
    UsbGetStringsFn UsbGetStrings = nullptr;          // ftdi_usb_get_strings
    UsbOpenDevFn UsbOpenDev = nullptr;                // ftdi_usb_open_dev
    UsbCloseFn UsbClose = nullptr;                    // ftdi_usb_close
    UsbResetFn UsbReset = nullptr;                    // ftdi_usb_reset
    SetLatencyTimerFn SetLatencyTimer = nullptr;      // ftdi_set_latency_timer
    ChunkSizeFn ReadDataSetChunkSize = nullptr;       // ftdi_read_data_set_chunksize
    ChunkSizeFn WriteDataSetChunkSize = nullptr;      // ftdi_write_data_set_chunksize
    SetFlowControlFn SetFlowControl = nullptr;        // ftdi_setflowctrl
    SetBitmodeFn SetBitmode = nullptr;                // ftdi_set_bitmode
    WriteDataFn WriteData = nullptr;                  // ftdi_write_data
    PollModemStatusFn PollModemStatus = nullptr;      // ftdi_poll_modem_status
    GetErrorStringFn GetErrorString = nullptr;        // ftdi_get_error_string
    UsbGetBusNumberFn UsbGetBusNumber = nullptr;      // libusb_get_bus_number
    UsbGetPortNumbersFn UsbGetPortNumbers = nullptr;  // libusb_get_port_numbers
    UsbOpenFn UsbOpen = nullptr;                      // libusb_open
    UsbCloseHandleFn UsbCloseHandle = nullptr;        // libusb_close
};

}  // namespace libftdi
