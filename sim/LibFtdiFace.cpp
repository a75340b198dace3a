// The virtual instrument's second face: the libftdi1 calls the program's libftdi1 backend
// makes (and the libusb ones it reaches through the library), answered by the same
// instrument through its D2XX entry points. Devices, faults and the log are therefore
// the D2XX face's; only the bit-mode call, which D2XX has not, logs an op of its own.
#include "platform/d2xx/D2xxAbi.h"
#include "platform/d2xx/LibFtdiAbi.h"
#include "sim/Instrument.h"
#include "sim/SimLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

// C linkage keeps the names unmangled, so a lookup by libftdi1's plain names finds them; default
// visibility exports them even from a library built with hidden symbols.
#define QLXSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace libftdi {

// One context stands for at most one open device. The calls that need a device test handle, which
// stays null until ftdi_usb_open_dev succeeds.
struct Context {
    FT_HANDLE handle = nullptr;
    // Points at string literals, so it is never freed. A success does not clear it: it keeps the
    // last failure's text.
    const char* error = "";
    // Kept here until ftdi_write_data_set_chunksize passes it on, so a value set after that call
    // has no effect until the write size is set again.
    unsigned int readChunk = 4096;
};

// One listed device, as the D2XX face listed it.
struct UsbDevice {
    // The position in the D2XX list, which FT_Open takes later; it means the same device only
    // while that list stands.
    FT_DWORD index = 0;
    FT_DWORD locationId = 0;
    std::string serial;
    std::string description;
};

// Has no content: libusb_open needs only an address to hand out, and libusb_close deletes it.
struct UsbHandle {};

}  // namespace libftdi

using namespace libftdi;

namespace {

// Keeps the pointer and not a copy, so text must outlive the context; the callers pass literals.
// Returning the code lets a caller fail in one statement.
int Fail(Context* c, int code, const char* text) {
    c->error = text;
    return code;
}

// Cuts the text to leave room for the NUL: "FTDI" fits a length of 5, and a length of 4 gets
// "FTD". A null buffer or a length below 1 means the caller does not want this string.
void Put(char* buffer, int length, const std::string& text) {
    if (!buffer || length <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The D2XX buffers hold a text as long as themselves without a NUL.
std::string Text(const char* buffer, std::size_t size) { return std::string(buffer, strnlen(buffer, size)); }

}  // namespace

QLXSIM_EXPORT Context* ftdi_new() { return new Context; }

// Closes a handle that is still open, so a context dropped without ftdi_usb_close does not keep
// its device. Null is accepted.
QLXSIM_EXPORT void ftdi_free(Context* c) {
    if (c && c->handle) FT_Close(c->handle);
    delete c;
}

QLXSIM_EXPORT VersionInfo ftdi_get_library_version() { return {1, 5, 0, "1.5", "virtual instrument"}; }

// Returns the number of matching devices, or a negative code. No match is not an error: the result
// is 0 and the list null. The caller owns the list and gives it back through ftdi_list_free.
QLXSIM_EXPORT int ftdi_usb_find_all(Context* c, DeviceList** list, int vendor, int product) {
    if (!c || !list) return -11;
    *list = nullptr;
    FT_DWORD count = 0;
    if (FT_CreateDeviceInfoList(&count) != 0) return Fail(c, -5, "libusb_get_device_list() failed");
    int found = 0;
    // Points at the link to fill next, first the caller's own pointer and then each node's next.
    // Nodes are thus appended in D2XX order, with no special case for the first.
    DeviceList** tail = list;
    for (FT_DWORD i = 0; i < count; ++i) {
        FT_DWORD flags = 0, type = 0, id = 0, location = 0;
        char serial[d2xx::SerialBufferSize] = {};
        char description[d2xx::DescriptionBufferSize] = {};
        FT_HANDLE handle = nullptr;
        // A device whose details cannot be had is left out, and the search goes on with the
        // others.
        if (FT_GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description, &handle) != 0) continue;
        // The ID holds the vendor in its upper 16 bits and the product in the lower: 0x04036001
        // matches vendor 0x0403 and product 0x6001.
        if (static_cast<int>(id >> 16) != vendor || static_cast<int>(id & 0xFFFF) != product) continue;
        // Stores i and not the count of matches, because FT_Open counts the devices skipped here
        // too.
        auto* dev = new UsbDevice{i, location, Text(serial, sizeof serial), Text(description, sizeof description)};
        *tail = new DeviceList{nullptr, dev};
        tail = &(*tail)->next;
        ++found;
    }
    return found;
}

// Frees the devices along with the nodes, so no UsbDevice taken from the list may be used
// afterwards. The head is set to null at the end, which makes a second call harmless.
QLXSIM_EXPORT void ftdi_list_free(DeviceList** list) {
    if (!list) return;
    for (DeviceList* node = *list; node;) {
        // Read before the node is deleted.
        DeviceList* next = node->next;
        delete node->dev;
        delete node;
        node = next;
    }
    *list = nullptr;
}

// Answers from the strings copied when the device was listed, without a D2XX call. Only the denied
// fault can make it fail, as reading strings through libftdi1 means opening the device first.
QLXSIM_EXPORT int ftdi_usb_get_strings(Context* c, UsbDevice* dev, char* manufacturer, int manufacturerLength,
                                       char* description, int descriptionLength, char* serial, int serialLength) {
    if (!c || !dev) return -1;
    if (qlxsim::AccessDenied()) return Fail(c, -4, "libusb_open() failed");
    Put(manufacturer, manufacturerLength, "FTDI");
    Put(description, descriptionLength, dev->description);
    Put(serial, serialLength, dev->serial);
    return 0;
}

// On any failure the context's handle stays as it was, since FT_Open fills a local that is stored
// only after success.
QLXSIM_EXPORT int ftdi_usb_open_dev(Context* c, UsbDevice* dev) {
    if (!c || !dev) return -8;
    if (qlxsim::AccessDenied()) return Fail(c, -4, "libusb_open() failed");
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = FT_Open(static_cast<int>(dev->index), &handle);
    // A device that is gone gets its own code, -3; any other failure of FT_Open is reported as a
    // claim that failed, -5.
    if (status == d2xx::FT_DEVICE_NOT_FOUND) return Fail(c, -3, "device not found");
    if (status != 0) return Fail(c, -5, "unable to claim usb device. Make sure the default FTDI driver is not in use");
    c->handle = handle;
    return 0;
}

// Closing a context without an open device succeeds.
QLXSIM_EXPORT int ftdi_usb_close(Context* c) {
    if (!c) return -3;
    const FT_STATUS status = c->handle ? FT_Close(c->handle) : 0;
    // Cleared even when FT_Close failed, so that ftdi_free does not close the same handle again.
    c->handle = nullptr;
    return status == 0 ? 0 : Fail(c, -1, "usb_release failed");
}

QLXSIM_EXPORT int ftdi_usb_reset(Context* c) {
    if (!c || !c->handle) return Fail(c, -2, "USB device unavailable");
    return FT_ResetDevice(c->handle) == 0 ? 0 : Fail(c, -1, "FTDI reset failed");
}

QLXSIM_EXPORT int ftdi_set_latency_timer(Context* c, unsigned char latency) {
    if (!c || !c->handle) return Fail(c, -3, "USB device unavailable");
    // Only 0 needs refusing: the parameter's type already ends at 255.
    if (latency < 1) return Fail(c, -1, "latency out of range. Only valid for 1-255");
    return FT_SetLatencyTimer(c->handle, latency) == 0 ? 0 : Fail(c, -2, "unable to set latency timer");
}

// libftdi1 keeps the chunk sizes in memory; the write chunk size completes the pair that
// the D2XX face logs as one "usb" op.
QLXSIM_EXPORT int ftdi_read_data_set_chunksize(Context* c, unsigned int chunkSize) {
    if (!c) return -1;
    // Only stored, so this works before a device is open, unlike the write chunk size.
    c->readChunk = chunkSize;
    return 0;
}

QLXSIM_EXPORT int ftdi_write_data_set_chunksize(Context* c, unsigned int chunkSize) {
    if (!c || !c->handle) return -1;
    // If no read size was ever set, the context's initial 4096 goes along with the write size.
    return FT_SetUSBParameters(c->handle, c->readChunk, chunkSize) == 0 ? 0 : Fail(c, -1, "ftdi context invalid");
}

QLXSIM_EXPORT int ftdi_setflowctrl(Context* c, int flowControl) {
    if (!c || !c->handle) return Fail(c, -2, "USB device unavailable");
    // This call has no XON and XOFF characters to pass on, so both go as zero.
    return FT_SetFlowControl(c->handle, static_cast<std::uint16_t>(flowControl), 0, 0) == 0
               ? 0
               : Fail(c, -1, "set flow control failed");
}

// With a device open this always succeeds: no D2XX call is made, so no fault of that face can
// reach it, and the mask and mode go nowhere but into the log.
QLXSIM_EXPORT int ftdi_set_bitmode(Context* c, unsigned char bitmask, unsigned char mode) {
    if (!c || !c->handle) return Fail(c, -2, "USB device unavailable");
    // Looked up at each call, so a changed log path counts from the next call on. An unset or
    // empty variable means no log line.
    if (const char* log = std::getenv("QLXSIM_LOG"); log && *log) {
        qlxsim::AppendLine(log,
                           qlxsim::JsonLine("bitmode")
                               .Add("handle", static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(c->handle)))
                               .Add("mask", bitmask)
                               .Add("mode", mode)
                               .Add("status", 0)
                               .Finish());
    }
    return 0;
}

// Synchronous, as libftdi1's: the bytes are on the wire when it returns.
QLXSIM_EXPORT int ftdi_write_data(Context* c, const unsigned char* buffer, int size) {
    // libftdi1 itself uses -666 for an unavailable device.
    if (!c || !c->handle) return Fail(c, -666, "USB device unavailable");
    // Must come before the cast below, which would turn -1 into a request for 4294967295 bytes.
    if (size < 0) return Fail(c, -1, "usb bulk write failed");
    FT_DWORD written = 0;
    // FT_Write takes a pointer to non-const data, hence the cast.
    if (FT_Write(c->handle, const_cast<unsigned char*>(buffer), static_cast<FT_DWORD>(size), &written) != 0)
        return Fail(c, -1, "usb bulk write failed");
    // A short write is no error here: the caller sees it as a count below size.
    return static_cast<int>(written);
}

QLXSIM_EXPORT int ftdi_poll_modem_status(Context* c, unsigned short* status) {
    if (!c || !c->handle || !status) return Fail(c, -2, "USB device unavailable");
    FT_DWORD rx = 0, tx = 0, events = 0;
    // The queue counts are dropped; the call is made for its result, so that a failing
    // FT_GetStatus shows up as a failed poll.
    if (FT_GetStatus(c->handle, &rx, &tx, &events) != 0) return Fail(c, -1, "libusb_control_transfer failed");
    *status = 0x6001;  // CTS and DSR, transmitter empty
    return 0;
}

// The text belongs to the library and must not be freed. It describes the last failure, so it is
// meaningful only right after a call that returned one.
QLXSIM_EXPORT const char* ftdi_get_error_string(Context* c) { return c ? c->error : "ftdi context invalid"; }

// The D2XX face's location: bus 1 and the device's place on the one hub.
QLXSIM_EXPORT std::uint8_t libusb_get_bus_number(UsbDevice*) { return 1; }

QLXSIM_EXPORT int libusb_get_port_numbers(UsbDevice* dev, std::uint8_t* ports, int length) {
    if (!dev || length < 1) return -11;
    // The path has a single element, the low byte of the location: 0x0103 gives port 3.
    ports[0] = static_cast<std::uint8_t>(dev->locationId & 0xFF);
    return 1;
}

// Tells only whether access is allowed. It opens nothing in the instrument, so it neither needs
// nor disturbs a handle from ftdi_usb_open_dev.
QLXSIM_EXPORT int libusb_open(UsbDevice* dev, UsbHandle** handle) {
    if (!dev || !handle) return -2;
    if (qlxsim::AccessDenied()) return UsbErrorAccess;
    *handle = new UsbHandle;
    return 0;
}

QLXSIM_EXPORT void libusb_close(UsbHandle* handle) { delete handle; }

// With C linkage the linker cannot notice a wrong signature. These checks compare each export with
// the function pointer type for it, so a mismatch stops the build instead of corrupting a call. A
// new export needs a line here.
static_assert(std::is_same_v<decltype(&ftdi_new), NewFn>);
static_assert(std::is_same_v<decltype(&ftdi_free), FreeFn>);
static_assert(std::is_same_v<decltype(&ftdi_get_library_version), GetLibraryVersionFn>);
static_assert(std::is_same_v<decltype(&ftdi_usb_find_all), UsbFindAllFn>);
static_assert(std::is_same_v<decltype(&ftdi_list_free), ListFreeFn>);
static_assert(std::is_same_v<decltype(&ftdi_usb_get_strings), UsbGetStringsFn>);
static_assert(std::is_same_v<decltype(&ftdi_usb_open_dev), UsbOpenDevFn>);
static_assert(std::is_same_v<decltype(&ftdi_usb_close), UsbCloseFn>);
static_assert(std::is_same_v<decltype(&ftdi_usb_reset), UsbResetFn>);
static_assert(std::is_same_v<decltype(&ftdi_set_latency_timer), SetLatencyTimerFn>);
static_assert(std::is_same_v<decltype(&ftdi_read_data_set_chunksize), ChunkSizeFn>);
static_assert(std::is_same_v<decltype(&ftdi_write_data_set_chunksize), ChunkSizeFn>);
static_assert(std::is_same_v<decltype(&ftdi_setflowctrl), SetFlowControlFn>);
static_assert(std::is_same_v<decltype(&ftdi_set_bitmode), SetBitmodeFn>);
static_assert(std::is_same_v<decltype(&ftdi_write_data), WriteDataFn>);
static_assert(std::is_same_v<decltype(&ftdi_poll_modem_status), PollModemStatusFn>);
static_assert(std::is_same_v<decltype(&ftdi_get_error_string), GetErrorStringFn>);
static_assert(std::is_same_v<decltype(&libusb_get_bus_number), UsbGetBusNumberFn>);
static_assert(std::is_same_v<decltype(&libusb_get_port_numbers), UsbGetPortNumbersFn>);
static_assert(std::is_same_v<decltype(&libusb_open), UsbOpenFn>);
static_assert(std::is_same_v<decltype(&libusb_close), UsbCloseHandleFn>);
