/*
 * Provides the D2XX calls on top of libftdi1, so a caller of the vendor's function table can drive
 * a device through either library. ResolveLibFtdi fills a table of library symbols, UseLibFtdi
 * installs it in gCalls, and the functions bound into kTable work through it, so it must be
 * installed before they are called. A handle is the address of an OpenBox held in gOpen and is
 * looked up there on each use. CreateDeviceInfoList takes a snapshot into gListed, which
 * GetDeviceInfoDetail and LibFtdiDeviceNote then read by index.
 */
#include "platform/d2xx/LibFtdiD2xx.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

using namespace d2xx;

// FTDI's own product IDs that libftdi1 knows by default.
constexpr int ProductFT232R = 0x6001;  // also the FT245R; the box's
constexpr int ProductFT2232 = 0x6010;
constexpr int ProductFT4232H = 0x6011;
constexpr int ProductFT232H = 0x6014;
constexpr int ProductFTX = 0x6015;  // the FT-X series
// The product IDs listed, in this order.
constexpr int ProductIds[] = {ProductFT232R, ProductFT2232, ProductFT4232H, ProductFT232H, ProductFTX};

// A device's ID as the vendor library gives it: the vendor in the high half, the product
// in the low half.
constexpr int VendorShift = 16;
constexpr FT_DWORD ProductMask = 0xFFFF;

// The chip types the vendor library names (its FT_DEVICE values).
constexpr FT_DWORD TypeUnknown = 3;
constexpr FT_DWORD Type232R = 5;
constexpr FT_DWORD Type2232H = 6;
constexpr FT_DWORD Type4232H = 7;
constexpr FT_DWORD Type232H = 8;
constexpr FT_DWORD TypeX = 9;

// A location as the vendor library gives it: the bus in the top byte, then one byte for
// each of the first LocationPorts ports of the path from the root hub.
constexpr int BusShift = 24;
constexpr int LocationPorts = 3;
// USB allows no deeper path of hubs than this.
constexpr int MaxPortDepth = 7;

// ftdi_usb_get_strings: libusb_open failed, so the strings could not be read.
constexpr int GetStringsOpenFailed = -4;

// Bits of the flags word that GetDeviceInfoDetail puts together.
constexpr FT_DWORD FlagOpened = 1;
constexpr FT_DWORD FlagHighSpeed = 2;
// A USB string descriptor carries at most 126 UTF-16 units, so 256 bytes leave room for the
// converted text and its terminator.
constexpr std::size_t TextBufferSize = 256;

// One device as CreateDeviceInfoList saw it. When its strings could not be read, serial and
// description stay empty and note says why.
struct Listed {
    FT_DWORD id = 0;
    FT_DWORD location = 0;
    std::string serial;
    std::string description;
    QString note;
};

// An open device. Its address is the FT_HANDLE the caller holds, and its context stays in use
// until Close frees it.
struct OpenBox {
    libftdi::Context* context = nullptr;
    FT_DWORD location = 0;
};

// This state is shared by all the functions below and has no lock, so calls must not overlap.
libftdi::Calls gCalls;
// Indexes into this list hold until the next CreateDeviceInfoList, which refills it.
std::vector<Listed> gListed;
// Held by pointer so that an OpenBox keeps its address, and with it the caller's handle, when the
// vector grows or another entry is erased.
std::vector<std::unique_ptr<OpenBox>> gOpen;
// Success does not clear this, and returns for a bad handle or parameter set no text, so it can be
// older than the latest status. Read it right after a call that failed on the device.
QString gLastError;

// A context for one call, freed at the end of it unless it was kept.
class ContextScope {
public:
    // ftdi_new gives null when it fails, so users test get() before passing the context on.
    ContextScope() : context_(gCalls.New()) {}
    ~ContextScope() {
        if (context_) gCalls.Free(context_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    libftdi::Context* get() const { return context_; }
    // Leaves null behind, so the destructor frees nothing and the caller must.
    libftdi::Context* release() { return std::exchange(context_, nullptr); }

private:
    libftdi::Context* context_;
};

// dev is borrowed from a list that Listing holds, and must not be used after that Listing is gone.
struct Found {
    libftdi::UsbDevice* dev;
    FT_DWORD id;
};

// Every listed FTDI device, product by product, the lists held until the scope ends.
class Listing {
public:
    explicit Listing(libftdi::Context* context) {
        for (const int product : ProductIds) {
            libftdi::DeviceList* list = nullptr;
            const int n = gCalls.UsbFindAll(context, &list, libftdi::FtdiVendor, product);
            // Kept before the result is tested, so that a list handed out along with a failure is
            // freed too.
            if (list) lists_.push_back(list);
            if (n < 0) {
                ok_ = false;
                gLastError = QString::fromLocal8Bit(gCalls.GetErrorString(context));
                // Returning early still completes the construction, so the destructor runs and
                // frees the lists gathered so far. Callers must test ok() before using devices().
                return;
            }
            // For product 0x6001 this is 0x0403 << 16 | 0x6001 = 0x04036001.
            const FT_DWORD id =
                static_cast<FT_DWORD>(libftdi::FtdiVendor) << VendorShift | static_cast<FT_DWORD>(product);
            // The position in devices_ is the D2XX device index. With two 0x6001 devices and one
            // 0x6014, the first two are 0 and 1 and the last is 2, whatever order they were
            // plugged in. Open and CreateDeviceInfoList share this order, so an index carries over
            // while the same devices stay connected.
            for (libftdi::DeviceList* node = list; node; node = node->next) devices_.push_back({node->dev, id});
        }
    }
    ~Listing() {
        for (libftdi::DeviceList*& list : lists_) gCalls.ListFree(&list);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool ok() const { return ok_; }
    const std::vector<Found>& devices() const { return devices_; }

private:
    std::vector<libftdi::DeviceList*> lists_;
    std::vector<Found> devices_;
    bool ok_ = true;
};

// Bus 1 with port path 2, 4 gives 0x01000000 | 0x00020000 | 0x00000400 = 0x01020400. Ports after
// the third are left out. A negative depth, which is how libusb reports an error, skips the loop
// and leaves the bus alone.
FT_DWORD LocationOf(libftdi::UsbDevice* dev) {
    std::uint8_t ports[MaxPortDepth] = {};
    const int depth = gCalls.UsbGetPortNumbers(dev, ports, static_cast<int>(sizeof ports));
    FT_DWORD location = static_cast<FT_DWORD>(gCalls.UsbGetBusNumber(dev)) << BusShift;
    for (int i = 0; i < std::min(depth, LocationPorts); ++i)
        location |= static_cast<FT_DWORD>(ports[i]) << (BusShift - 8 * (i + 1));
    return location;
}

// libftdi1 says only that the device did not open; libusb tells whether access was refused.
QString FailureText(libftdi::Context* context, int result, libftdi::UsbDevice* dev) {
    QString text = QString::fromLocal8Bit(gCalls.GetErrorString(context));
    if (result == GetStringsOpenFailed) {
        // The second open serves to get libusb's own error code, which the libftdi1 result does
        // not carry. If it succeeds this time, the handle is closed at once and the text stays as
        // it was.
        libftdi::UsbHandle* probe = nullptr;
        const int opened = gCalls.UsbOpen(dev, &probe);
        if (opened == 0) gCalls.UsbCloseHandle(probe);
        if (opened == libftdi::UsbErrorAccess) text += QStringLiteral(" (") + AccessDeniedCause() + QLatin1Char(')');
    }
    return text;
}

// The device's description and serial from its USB strings; false with note set when
// they could not be read.
bool ReadStrings(libftdi::Context* context, libftdi::UsbDevice* dev, std::string& description, std::string& serial,
                 QString& note) {
    char descriptionText[TextBufferSize] = {};
    char serialText[TextBufferSize] = {};
    // The null manufacturer with length 0 tells libftdi1 that this string is not wanted.
    const int result = gCalls.UsbGetStrings(context, dev, nullptr, 0, descriptionText, sizeof descriptionText,
                                            serialText, sizeof serialText);
    if (result < 0) {
        note = FailureText(context, result, dev);
        gLastError = note;
        return false;
    }
    // Ends both texts even if the library filled a buffer to its last byte, since the assignments
    // below read up to a terminator.
    descriptionText[TextBufferSize - 1] = serialText[TextBufferSize - 1] = '\0';
    description = descriptionText;
    serial = serialText;
    return true;
}

// The chip type the vendor library names for a product ID; high-speed chips flag it.
FT_DWORD TypeOf(FT_DWORD id) {
    // The mask drops the vendor half: 0x04036014 becomes 0x6014, which is type 8.
    switch (id & ProductMask) {
    case ProductFT232R: return Type232R;
    case ProductFT2232: return Type2232H;
    case ProductFT4232H: return Type4232H;
    case ProductFT232H: return Type232H;
    case ProductFTX: return TypeX;
    default: return TypeUnknown;
    }
}

bool HighSpeed(FT_DWORD type) { return type == Type2232H || type == Type4232H || type == Type232H; }

// Compares addresses without reading through handle, so a null, closed or foreign handle gives
// null and the caller answers FT_INVALID_HANDLE.
OpenBox* Find(FT_HANDLE handle) {
    for (const auto& box : gOpen)
        if (box.get() == handle) return box.get();
    return nullptr;
}

// A failing call on an open device: its text is kept, and it is an I/O error.
FT_STATUS IoFailure(const OpenBox& box) {
    // The text is copied into a QString here because the library's string belongs to the context,
    // which Close frees soon after.
    gLastError = QString::fromLocal8Bit(gCalls.GetErrorString(box.context));
    return FT_IO_ERROR;
}

// Opens dev on a fresh context in plain FIFO mode and hands out its handle.
FT_STATUS OpenFound(libftdi::UsbDevice* dev, FT_HANDLE* handle) {
    ContextScope context;
    if (!context.get()) {
        gLastError = QStringLiteral("ftdi_new() failed");
        return FT_OTHER_ERROR;
    }
    const int result = gCalls.UsbOpenDev(context.get(), dev);
    if (result < 0) {
        gLastError = FailureText(context.get(), result, dev);
        return FT_DEVICE_NOT_OPENED;
    }
    if (gCalls.SetBitmode(context.get(), 0, libftdi::BitmodeReset) < 0) {
        gLastError = QString::fromLocal8Bit(gCalls.GetErrorString(context.get()));
        // The scope frees the context on this path; the device opened above is closed first.
        gCalls.UsbClose(context.get());
        return FT_IO_ERROR;
    }
    auto box = std::make_unique<OpenBox>();
    box->location = LocationOf(dev);
    // The box takes over the context here. Until this line the scope still owns it, so a failed
    // allocation of the box would not leak it. Moving the box into gOpen below does not change the
    // address already given out as the handle.
    box->context = context.release();
    *handle = box.get();
    gOpen.push_back(std::move(box));
    return FT_OK;
}

// Opens the listed device that choose picks (its index in the listing, or -1).
template <typename Choose>
FT_STATUS OpenChosen(FT_HANDLE* handle, Choose choose) {
    if (!handle) return FT_INVALID_PARAMETER;
    ContextScope context;
    if (!context.get()) {
        gLastError = QStringLiteral("ftdi_new() failed");
        return FT_OTHER_ERROR;
    }
    // Declared after context and so destroyed before it: the device lists are released while the
    // libusb session they came from still exists.
    const Listing listing(context.get());
    if (!listing.ok()) return FT_OTHER_ERROR;
    // The result is signed and 64 bits wide so that it can hold a device index as well as -1 for
    // no match.
    const std::int64_t index = choose(context.get(), listing.devices());
    // This is the one range check for both ways of opening: a negative index or one past the end
    // is reported as not found.
    if (index < 0 || static_cast<std::size_t>(index) >= listing.devices().size()) return FT_DEVICE_NOT_FOUND;
    return OpenFound(listing.devices()[static_cast<std::size_t>(index)].dev, handle);
}

FT_STATUS Open(int deviceIndex, FT_HANDLE* handle) {
    return OpenChosen(handle, [deviceIndex](libftdi::Context*, const std::vector<Found>&) {
        return static_cast<std::int64_t>(deviceIndex);
    });
}

FT_STATUS OpenEx(void* arg, FT_DWORD flags, FT_HANDLE* handle) {
    // Opening by serial number is the one form supported, so arg must point to a null-terminated
    // serial.
    if (!arg || flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
    const std::string wanted(static_cast<const char*>(arg));
    return OpenChosen(handle, [&wanted](libftdi::Context* context, const std::vector<Found>& devices) {
        // The first device whose serial matches exactly, case included, is taken. One whose
        // strings cannot be read is passed over, but ReadStrings leaves the reason in gLastError,
        // so a refused device shows up as FT_DEVICE_NOT_FOUND with the access text beside it.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::string description, serial;
            QString note;
            if (ReadStrings(context, devices[i].dev, description, serial, note) && serial == wanted)
                return static_cast<std::int64_t>(i);
        }
        return std::int64_t{-1};
    });
}

FT_STATUS Close(FT_HANDLE handle) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    // The context is freed whatever the close reports: an unplugged box leaks nothing.
    const FT_STATUS status = gCalls.UsbClose(box->context) < 0 ? IoFailure(*box) : FT_OK;
    // Comes after IoFailure has read the error text out of the context, and before the erase,
    // which destroys the box that holds the pointer.
    gCalls.Free(box->context);
    gOpen.erase(std::find_if(gOpen.begin(), gOpen.end(), [box](const auto& b) { return b.get() == box; }));
    return status;
}

FT_STATUS ResetDevice(FT_HANDLE handle) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    return gCalls.UsbReset(box->context) < 0 ? IoFailure(*box) : FT_OK;
}

FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    return gCalls.SetLatencyTimer(box->context, milliseconds) < 0 ? IoFailure(*box) : FT_OK;
}

// The transfer sizes are libftdi1's read and write chunk sizes; setting them moves no data.
FT_STATUS SetUSBParameters(FT_HANDLE handle, FT_DWORD inTransferSize, FT_DWORD outTransferSize) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    if (gCalls.ReadDataSetChunkSize(box->context, inTransferSize) < 0 ||
        gCalls.WriteDataSetChunkSize(box->context, outTransferSize) < 0) {
        // Reported as FT_OTHER_ERROR rather than through IoFailure, because a refused chunk size
        // is not a failed transfer.
        gLastError = QString::fromLocal8Bit(gCalls.GetErrorString(box->context));
        return FT_OTHER_ERROR;
    }
    return FT_OK;
}

// The vendor's flow-control values are the chip's own, as libftdi1's are.
FT_STATUS SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t, std::uint8_t) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    return gCalls.SetFlowControl(box->context, flowControl) < 0 ? IoFailure(*box) : FT_OK;
}

FT_STATUS Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite, FT_DWORD* bytesWritten) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    // A null buffer is accepted when there is nothing to write.
    if (!bytesWritten || (!buffer && bytesToWrite > 0)) return FT_INVALID_PARAMETER;
    *bytesWritten = 0;
    // libftdi1 takes an int, so a larger request is cut to INT_MAX and becomes a partial write.
    // Callers must compare bytesWritten with what they asked for; after a failure it is 0.
    const int size = static_cast<int>(std::min<FT_DWORD>(bytesToWrite, INT_MAX));
    const int written = gCalls.WriteData(box->context, static_cast<const unsigned char*>(buffer), size);
    if (written < 0) return IoFailure(*box);
    *bytesWritten = static_cast<FT_DWORD>(written);
    return FT_OK;
}

// libftdi1 writes synchronously, so nothing is ever queued; the modem-status poll is what
// finds a box that was pulled out.
FT_STATUS GetStatus(FT_HANDLE handle, FT_DWORD* rxQueue, FT_DWORD* txQueue, FT_DWORD* eventStatus) {
    OpenBox* box = Find(handle);
    if (!box) return FT_INVALID_HANDLE;
    if (!rxQueue || !txQueue || !eventStatus) return FT_INVALID_PARAMETER;
    // The modem bits themselves are not used; what counts is whether the poll succeeds. On failure
    // the three outputs are left untouched.
    unsigned short modem = 0;
    if (gCalls.PollModemStatus(box->context, &modem) < 0) return IoFailure(*box);
    *rxQueue = 0;
    *txQueue = 0;
    *eventStatus = 0;
    return FT_OK;
}

FT_STATUS CreateDeviceInfoList(FT_DWORD* deviceCount) {
    if (!deviceCount) return FT_INVALID_PARAMETER;
    // Cleared before anything can fail, so after a failed listing the old indexes answer
    // FT_DEVICE_NOT_FOUND instead of describing devices that may be gone.
    gListed.clear();
    ContextScope context;
    if (!context.get()) {
        gLastError = QStringLiteral("ftdi_new() failed");
        return FT_OTHER_ERROR;
    }
    const Listing listing(context.get());
    if (!listing.ok()) return FT_OTHER_ERROR;
    for (const Found& found : listing.devices()) {
        Listed entry;
        entry.id = found.id;
        entry.location = LocationOf(found.dev);
        // The result is ignored on purpose: a device with unreadable strings still takes its
        // place, which keeps the indexes in step with Open, and its note tells the user why it has
        // no name.
        ReadStrings(context.get(), found.dev, entry.description, entry.serial, entry.note);
        gListed.push_back(std::move(entry));
    }
    *deviceCount = static_cast<FT_DWORD>(gListed.size());
    return FT_OK;
}

// Zeroes the whole buffer first, so the caller must supply all size bytes: 16 for a serial, 64 for
// a description. A 7-character serial is followed by 9 zero bytes. A null buffer means the text is
// not wanted.
void CopyText(void* buffer, FT_DWORD size, const std::string& text) {
    if (!buffer) return;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), size));
}

FT_STATUS GetDeviceInfoDetail(FT_DWORD index, FT_DWORD* flags, FT_DWORD* type, FT_DWORD* id, FT_DWORD* locationId,
                              void* serialNumber, void* description, FT_HANDLE* handle) {
    if (index >= gListed.size()) return FT_DEVICE_NOT_FOUND;
    const Listed& entry = gListed[index];
    // The open state is looked up now, not at listing time, so a device opened since then is seen.
    // Boxes are matched by location, the one property that Listed and OpenBox share, and just
    // those opened through this table count.
    OpenBox* open = nullptr;
    for (const auto& box : gOpen)
        if (box->location == entry.location) open = box.get();
    const FT_DWORD chip = TypeOf(entry.id);
    // An open FT232H gives 1 | 2 = 3, and an FT232R that is not open gives 0. Every output pointer
    // may be null when the caller does not need that value.
    if (flags) *flags = (open ? FlagOpened : 0) | (HighSpeed(chip) ? FlagHighSpeed : 0);
    if (type) *type = chip;
    if (id) *id = entry.id;
    if (locationId) *locationId = entry.location;
    CopyText(serialNumber, SerialBufferSize, entry.serial);
    CopyText(description, DescriptionBufferSize, entry.description);
    if (handle) *handle = open;
    return FT_OK;
}

// The list macro expands to t.Open = Open, t.OpenEx = OpenEx and so on, so a call added to
// QLX_D2XX_CALLS does not compile until this namespace has a function of that name and signature.
const D2xxCalls kTable = [] {
    D2xxCalls t;
#define QLX_D2XX_BIND(name, parameters) t.name = name;
    QLX_D2XX_CALLS(QLX_D2XX_BIND)
#undef QLX_D2XX_BIND
    return t;
}();

// Fn is deduced from the field, so the symbol is cast to whatever type Calls declares. Nothing
// checks that type against the library: a wrong declaration shows up when the function is called.
template <typename Fn>
bool Resolve(SharedLibraryLoader& loader, void* handle, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(loader.symbol(handle, name));
    return slot != nullptr;
}

}  // namespace

QString LibFtdiLibraryName() { return QStringLiteral("libftdi1.so.2"); }

// The libusb names are looked up through the libftdi1 handle too, as that library brings libusb in
// with it. The chain stops at the first missing symbol and leaves the later fields as they were,
// so c is not to be used after false.
bool ResolveLibFtdi(SharedLibraryLoader& loader, void* handle, libftdi::Calls& c) {
    return Resolve(loader, handle, "ftdi_new", c.New) && Resolve(loader, handle, "ftdi_free", c.Free) &&
           Resolve(loader, handle, "ftdi_get_library_version", c.GetLibraryVersion) &&
           Resolve(loader, handle, "ftdi_usb_find_all", c.UsbFindAll) &&
           Resolve(loader, handle, "ftdi_list_free", c.ListFree) &&
           Resolve(loader, handle, "ftdi_usb_get_strings", c.UsbGetStrings) &&
           Resolve(loader, handle, "ftdi_usb_open_dev", c.UsbOpenDev) &&
           Resolve(loader, handle, "ftdi_usb_close", c.UsbClose) &&
           Resolve(loader, handle, "ftdi_usb_reset", c.UsbReset) &&
           Resolve(loader, handle, "ftdi_set_latency_timer", c.SetLatencyTimer) &&
           Resolve(loader, handle, "ftdi_read_data_set_chunksize", c.ReadDataSetChunkSize) &&
           Resolve(loader, handle, "ftdi_write_data_set_chunksize", c.WriteDataSetChunkSize) &&
           Resolve(loader, handle, "ftdi_setflowctrl", c.SetFlowControl) &&
           Resolve(loader, handle, "ftdi_set_bitmode", c.SetBitmode) &&
           Resolve(loader, handle, "ftdi_write_data", c.WriteData) &&
           Resolve(loader, handle, "ftdi_poll_modem_status", c.PollModemStatus) &&
           Resolve(loader, handle, "ftdi_get_error_string", c.GetErrorString) &&
           Resolve(loader, handle, "libusb_get_bus_number", c.UsbGetBusNumber) &&
           Resolve(loader, handle, "libusb_get_port_numbers", c.UsbGetPortNumbers) &&
           Resolve(loader, handle, "libusb_open", c.UsbOpen) &&
           Resolve(loader, handle, "libusb_close", c.UsbCloseHandle);
}

// Checks a table however it was filled. The fields are written out by hand here and in
// ResolveLibFtdi, so a new entry in Calls must be added in both places.
bool LibFtdiComplete(const libftdi::Calls& c) {
    return c.New && c.Free && c.GetLibraryVersion && c.UsbFindAll && c.ListFree && c.UsbGetStrings && c.UsbOpenDev &&
           c.UsbClose && c.UsbReset && c.SetLatencyTimer && c.ReadDataSetChunkSize && c.WriteDataSetChunkSize &&
           c.SetFlowControl && c.SetBitmode && c.WriteData && c.PollModemStatus && c.GetErrorString &&
           c.UsbGetBusNumber && c.UsbGetPortNumbers && c.UsbOpen && c.UsbCloseHandle;
}

// Handles and list indexes given out earlier stop being valid here: with both lists empty, they
// answer FT_INVALID_HANDLE and FT_DEVICE_NOT_FOUND.
void UseLibFtdi(const libftdi::Calls& calls) {
    gCalls = calls;
    gOpen.clear();
    gListed.clear();
    gLastError.clear();
}

// The table itself is constant; its functions use whatever gCalls holds when they are called.
const D2xxCalls& LibFtdiD2xxCalls() { return kTable; }

QString LibFtdiLastError() { return gLastError; }

// Takes the same index as GetDeviceInfoDetail. An empty result means either that the strings were
// read or that the index is out of range.
QString LibFtdiDeviceNote(FT_DWORD index) { return index < gListed.size() ? gListed[index].note : QString(); }

QString LibFtdiVersion() {
    // Goes through gCalls, so UseLibFtdi must come first. Without a version string, major 1 and
    // minor 5 give "1.5".
    const libftdi::VersionInfo v = gCalls.GetLibraryVersion();
    if (v.version_str && *v.version_str) return QString::fromLatin1(v.version_str);
    return QStringLiteral("%1.%2").arg(v.major).arg(v.minor);
}

QString AccessDeniedCause() { return QStringLiteral("access denied: install the udev rule"); }

}  // namespace platform
