// Compiled only where libftdi1-dev is installed, never run: our own libftdi1 and libusb
// declarations must name the same calls, with the same signatures and layouts, as the
// library's header.
#include <ftdi.h>
#include <libusb.h>

#include "platform/d2xx/LibFtdiAbi.h"

#include <cstddef>
#include <type_traits>

namespace {

// Our opaque and laid-out types, each taken to the header's own.
template <typename T>
struct Theirs {
    using type = T;
};
// Matches this exact pointer type only. A type with no specialisation stays as it is, which suits
// int or char pointers, while one of our own types left out here would make Same fail.
template <>
struct Theirs<libftdi::Context*> {
    using type = ftdi_context*;
};
template <>
struct Theirs<libftdi::UsbDevice*> {
    using type = libusb_device*;
};
template <>
struct Theirs<libftdi::UsbHandle*> {
    using type = libusb_device_handle*;
};
// The mapping does not look through a pointer, so the pointer to a handle pointer needs its own
// entry beside UsbHandle*.
template <>
struct Theirs<libftdi::UsbHandle**> {
    using type = libusb_device_handle**;
};
template <>
struct Theirs<libftdi::DeviceList**> {
    using type = ftdi_device_list**;
};
template <>
struct Theirs<libftdi::VersionInfo> {
    using type = ftdi_version_info;
};
// Takes a function pointer apart and maps the return type and each parameter on its own, so int
// (*)(Context*, int) becomes int (*)(ftdi_context*, int).
template <typename R, typename... A>
struct Theirs<R (*)(A...)> {
    using type = typename Theirs<R>::type (*)(typename Theirs<A>::type...);
};

// Only our side is translated. The comparison is exact, with no conversions, so an int where the
// header has unsigned int fails the build.
template <typename Ours, typename Header>
constexpr bool Same = std::is_same_v<typename Theirs<Ours>::type, Header>;

// decltype does not evaluate its operand, so these lines need the header's declarations but call
// nothing.
static_assert(Same<libftdi::NewFn, decltype(&ftdi_new)>);
static_assert(Same<libftdi::FreeFn, decltype(&ftdi_free)>);
static_assert(Same<libftdi::GetLibraryVersionFn, decltype(&ftdi_get_library_version)>);
static_assert(Same<libftdi::UsbFindAllFn, decltype(&ftdi_usb_find_all)>);
static_assert(Same<libftdi::ListFreeFn, decltype(&ftdi_list_free)>);
static_assert(Same<libftdi::UsbGetStringsFn, decltype(&ftdi_usb_get_strings)>);
static_assert(Same<libftdi::UsbOpenDevFn, decltype(&ftdi_usb_open_dev)>);
static_assert(Same<libftdi::UsbCloseFn, decltype(&ftdi_usb_close)>);
static_assert(Same<libftdi::UsbResetFn, decltype(&ftdi_usb_reset)>);
static_assert(Same<libftdi::SetLatencyTimerFn, decltype(&ftdi_set_latency_timer)>);
// One type serves both chunk size setters, so it is held against each of them.
static_assert(Same<libftdi::ChunkSizeFn, decltype(&ftdi_read_data_set_chunksize)>);
static_assert(Same<libftdi::ChunkSizeFn, decltype(&ftdi_write_data_set_chunksize)>);
static_assert(Same<libftdi::SetFlowControlFn, decltype(&ftdi_setflowctrl)>);
static_assert(Same<libftdi::SetBitmodeFn, decltype(&ftdi_set_bitmode)>);
static_assert(Same<libftdi::WriteDataFn, decltype(&ftdi_write_data)>);
static_assert(Same<libftdi::PollModemStatusFn, decltype(&ftdi_poll_modem_status)>);
static_assert(Same<libftdi::GetErrorStringFn, decltype(&ftdi_get_error_string)>);
static_assert(Same<libftdi::UsbGetBusNumberFn, decltype(&libusb_get_bus_number)>);
static_assert(Same<libftdi::UsbGetPortNumbersFn, decltype(&libusb_get_port_numbers)>);
static_assert(Same<libftdi::UsbOpenFn, decltype(&libusb_open)>);
static_assert(Same<libftdi::UsbCloseHandleFn, decltype(&libusb_close)>);

// The signature checks treat DeviceList and ftdi_device_list as equal by decree. Size and offsets
// show that following next and reading dev through our declaration finds the same bytes.
static_assert(sizeof(libftdi::DeviceList) == sizeof(ftdi_device_list));
static_assert(offsetof(libftdi::DeviceList, next) == offsetof(ftdi_device_list, next));
static_assert(offsetof(libftdi::DeviceList, dev) == offsetof(ftdi_device_list, dev));
// This struct is mapped as a plain value, not behind a pointer, so caller and library must agree
// on its whole size as well as on each member's place.
static_assert(sizeof(libftdi::VersionInfo) == sizeof(ftdi_version_info));
static_assert(offsetof(libftdi::VersionInfo, major) == offsetof(ftdi_version_info, major));
static_assert(offsetof(libftdi::VersionInfo, minor) == offsetof(ftdi_version_info, minor));
static_assert(offsetof(libftdi::VersionInfo, micro) == offsetof(ftdi_version_info, micro));
static_assert(offsetof(libftdi::VersionInfo, version_str) == offsetof(ftdi_version_info, version_str));
static_assert(offsetof(libftdi::VersionInfo, snapshot_str) == offsetof(ftdi_version_info, snapshot_str));

// Held against a literal, while the three constants below are held against the header's own names.
static_assert(libftdi::FtdiVendor == 0x0403);
static_assert(libftdi::BitmodeReset == BITMODE_RESET);
static_assert(libftdi::DisableFlowControl == SIO_DISABLE_FLOW_CTRL);
static_assert(libftdi::UsbErrorAccess == LIBUSB_ERROR_ACCESS);

}  // namespace
