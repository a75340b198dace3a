// The D2XX calls over libftdi1, against a scripted libftdi1: which device each call
// reaches, what it passes on, and how libftdi1's negative returns become D2XX statuses.
#include "platform/d2xx/LibFtdiD2xx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace d2xx;

// Replaces libftdi1 with plain functions that work on in-memory devices, so the D2XX layer can be
// tested without hardware. A test fills in the devices and the scripted returns, calls through the
// D2XX table, and then checks the statuses, the outputs and the recorded calls and bytes. The
// fixture publishes its fake through a global pointer before it installs the function table,
// because the fakes reach their state through that pointer. Contexts and device lists are counted
// when made and when freed, and the two sides are balanced after each test.
struct FakeUsbDevice {
    int product = 0x6001;
    std::uint8_t bus = 1;
    std::vector<std::uint8_t> ports = {2};
    std::string description = "QLXBox Control";
    std::string serial = "QLXBox Control";
    bool denied = false;  // libusb_open refuses access
};

// OpenDev sets the open pointer and UsbClose clears it. The fakes only test it for null, so a
// script may empty the device list while a context is open. The error text starts empty and is
// never null.
struct FakeContext {
    const char* error = "";
    FakeUsbDevice* open = nullptr;
};

// What the scripted library holds and returns; one instance per test.
struct FakeFtdi {
    std::vector<FakeUsbDevice> devices;
    // Keyed by the names the fakes use, such as "open_dev". A missing or non-negative entry means
    // success; for "write" a non-negative entry is also the byte count returned.
    std::map<std::string, int> result;  // a call's return when set (negative: it fails)
    bool newFails = false;
    int contextsMade = 0;
    int contextsFreed = 0;
    int listsMade = 0;
    int listsFreed = 0;
    std::vector<std::string> calls;      // "name arg..." for the calls on an open device
    std::vector<unsigned char> written;  // every byte written
    // Contexts and list nodes stay owned here until the test ends. Freeing them through the fake
    // library only counts, so a repeated free shows up as a wrong count and not as a crash.
    std::vector<std::unique_ptr<FakeContext>> contexts;
    std::vector<std::unique_ptr<libftdi::DeviceList>> nodes;

    // Returns the scripted negative value and leaves the text in the context for ErrorString, as a
    // failing library call would. It returns 0 when no failure is scripted, so callers can write
    // "if (r) return r".
    int Fails(const std::string& name, FakeContext* c, const char* text) {
        const auto it = result.find(name);
        if (it == result.end() || it->second >= 0) return 0;
        c->error = text;
        return it->second;
    }
};

// The library's functions have no parameter for the test's state, so they find it here. Set in
// SetUp and null between tests.
FakeFtdi* gFake = nullptr;

// The library's opaque pointers are the fake objects themselves under another type, so these casts
// hold only for pointers that the fakes handed out.
FakeContext* Ctx(libftdi::Context* c) { return reinterpret_cast<FakeContext*>(c); }
FakeUsbDevice* Dev(libftdi::UsbDevice* d) { return reinterpret_cast<FakeUsbDevice*>(d); }

// A failed creation is not counted, so the balance in TearDown expects no matching free for it.
libftdi::Context* New() {
    if (gFake->newFails) return nullptr;
    ++gFake->contextsMade;
    gFake->contexts.push_back(std::make_unique<FakeContext>());
    return reinterpret_cast<libftdi::Context*>(gFake->contexts.back().get());
}
void Free(libftdi::Context*) { ++gFake->contextsFreed; }
libftdi::VersionInfo Version() { return {1, 5, 0, "1.5", "fake"}; }

// Builds a linked list of the devices with the vendor and product asked for and returns its
// length. The output is nulled first, so a failure or an empty match leaves no list. The nodes
// point into the devices vector, which must not be resized while a list is in use.
int FindAll(libftdi::Context* c, libftdi::DeviceList** list, int vendor, int product) {
    *list = nullptr;
    if (const int r = gFake->Fails("find_all", Ctx(c), "libusb_get_device_list() failed")) return r;
    int n = 0;
    // The tail is the address of the next link to fill: first the caller's pointer, then each
    // node's next field. This keeps the devices in their order in the vector.
    libftdi::DeviceList** tail = list;
    for (FakeUsbDevice& d : gFake->devices) {
        if (vendor != 0x0403 || d.product != product) continue;
        gFake->nodes.push_back(std::make_unique<libftdi::DeviceList>(
            libftdi::DeviceList{nullptr, reinterpret_cast<libftdi::UsbDevice*>(&d)}));
        // Counts once per list, on its first node, so an empty result counts as no list. ListFree
        // skips null lists to match.
        if (n++ == 0) ++gFake->listsMade;
        *tail = gFake->nodes.back().get();
        tail = &(*tail)->next;
    }
    return n;
}
void ListFree(libftdi::DeviceList** list) {
    if (*list) ++gFake->listsFreed;
    *list = nullptr;
}

// Copies at most length - 1 characters and always ends the text: a buffer of 8 receives "QLXBox "
// from "QLXBox Control". A null buffer or a length of 0 or less is left alone, so a caller may
// decline a string.
void Put(char* buffer, int length, const std::string& text) {
    if (!buffer || length <= 0) return;
    std::strncpy(buffer, text.c_str(), static_cast<std::size_t>(length) - 1);
    buffer[length - 1] = '\0';
}

int GetStrings(libftdi::Context* c, libftdi::UsbDevice* d, char* m, int ml, char* desc, int dl, char* s, int sl) {
    // A denied device fails here and in OpenDev alike, before any scripted result is looked at.
    if (Dev(d)->denied) {
        Ctx(c)->error = "libusb_open() failed";
        return -4;
    }
    if (const int r = gFake->Fails("get_strings", Ctx(c), "get product description failed")) return r;
    Put(m, ml, "FTDI");
    Put(desc, dl, Dev(d)->description);
    Put(s, sl, Dev(d)->serial);
    return 0;
}

int OpenDev(libftdi::Context* c, libftdi::UsbDevice* d) {
    if (Dev(d)->denied) {
        Ctx(c)->error = "libusb_open() failed";
        return -4;
    }
    if (const int r = gFake->Fails("open_dev", Ctx(c), "unable to claim usb device")) return r;
    Ctx(c)->open = Dev(d);
    // Recorded only on success, so a failed claim leaves no "open" entry among the calls.
    gFake->calls.push_back("open " + Dev(d)->serial);
    return 0;
}

// A call on an open device, recorded with its argument.
int OnDevice(libftdi::Context* c, const std::string& name, long long arg, const char* failure) {
    // Recorded before the outcome is known, so failed calls appear in the list too.
    gFake->calls.push_back(name + " " + std::to_string(arg));
    // A context with no open device gets -99, which no script here uses, and no error text.
    if (!Ctx(c)->open) return -99;
    return gFake->Fails(name, Ctx(c), failure);
}

int UsbClose(libftdi::Context* c) {
    const int r = OnDevice(c, "close", 0, "usb_release failed");
    // Cleared even when the release is scripted to fail, so a later call on this context gets -99.
    Ctx(c)->open = nullptr;
    return r;
}
int Reset(libftdi::Context* c) { return OnDevice(c, "reset", 0, "FTDI reset failed"); }
int Latency(libftdi::Context* c, unsigned char ms) { return OnDevice(c, "latency", ms, "unable to set latency timer"); }
int ReadChunk(libftdi::Context* c, unsigned int n) {
    return OnDevice(c, "readchunk", n, "out of memory for readbuffer");
}
int WriteChunk(libftdi::Context* c, unsigned int n) { return OnDevice(c, "writechunk", n, "ftdi context invalid"); }
int Flow(libftdi::Context* c, int flow) { return OnDevice(c, "flow", flow, "set flow control failed"); }
int Bitmode(libftdi::Context* c, unsigned char mask, unsigned char mode) {
    // Packs both arguments into one number, the mask above the low byte: mask 0xFF with mode 1 is
    // recorded as 65281. "bitmode 0" therefore means that both were 0.
    return OnDevice(c, "bitmode", mask << 8 | mode, "unable to configure bitbang mode");
}
int WriteData(libftdi::Context* c, const unsigned char* buffer, int size) {
    // A failed write returns here, before any byte is recorded.
    if (const int r = OnDevice(c, "write", size, "usb bulk write failed")) return r;
    // The whole buffer is recorded even when the script then reports a shorter count: with "write"
    // set to 20, a 27-byte call adds 27 bytes and returns 20.
    gFake->written.insert(gFake->written.end(), buffer, buffer + size);
    const auto it = gFake->result.find("write");
    return it != gFake->result.end() ? it->second : size;
}
int Poll(libftdi::Context* c, unsigned short* status) {
    *status = 0x6001;
    return OnDevice(c, "poll", 0, "libusb_control_transfer failed");
}
const char* ErrorString(libftdi::Context* c) { return Ctx(c)->error; }
std::uint8_t Bus(libftdi::UsbDevice* d) { return Dev(d)->bus; }
int Ports(libftdi::UsbDevice* d, std::uint8_t* ports, int length) {
    const auto& p = Dev(d)->ports;
    // A port path longer than the caller's array is refused whole, not cut short.
    if (static_cast<int>(p.size()) > length) return -11;
    std::copy(p.begin(), p.end(), ports);
    return static_cast<int>(p.size());
}
int UsbOpen(libftdi::UsbDevice* d, libftdi::UsbHandle** h) {
    // Gives the access error itself, where GetStrings and OpenDev only return -4 and a text.
    if (Dev(d)->denied) return libftdi::UsbErrorAccess;
    *h = reinterpret_cast<libftdi::UsbHandle*>(d);
    return 0;
}
void UsbCloseHandle(libftdi::UsbHandle*) {}

// Returns a fresh table by value, so a test can blank one entry without touching the one
// installed.
libftdi::Calls FakeCalls() {
    libftdi::Calls c;
    c.New = New;
    c.Free = Free;
    c.GetLibraryVersion = Version;
    c.UsbFindAll = FindAll;
    c.ListFree = ListFree;
    c.UsbGetStrings = GetStrings;
    c.UsbOpenDev = OpenDev;
    c.UsbClose = UsbClose;
    c.UsbReset = Reset;
    c.SetLatencyTimer = Latency;
    c.ReadDataSetChunkSize = ReadChunk;
    c.WriteDataSetChunkSize = WriteChunk;
    c.SetFlowControl = Flow;
    c.SetBitmode = Bitmode;
    c.WriteData = WriteData;
    c.PollModemStatus = Poll;
    c.GetErrorString = ErrorString;
    c.UsbGetBusNumber = Bus;
    c.UsbGetPortNumbers = Ports;
    c.UsbOpen = UsbOpen;
    c.UsbCloseHandle = UsbCloseHandle;
    return c;
}

class LibFtdiD2xx : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the table is installed, since the fakes dereference this pointer.
        gFake = &fake;
        platform::UseLibFtdi(FakeCalls());
    }
    void TearDown() override {
        // Every context made was freed and every list let go: nothing leaks, whatever failed.
        EXPECT_EQ(fake.contextsMade - openNow, fake.contextsFreed);
        EXPECT_EQ(fake.listsMade, fake.listsFreed);
        gFake = nullptr;
    }

    // OpenEx takes the serial as a non-const pointer, hence the cast. The open count follows the
    // expected status; if the real one differs, the check above it has already failed the test.
    FT_HANDLE OpenBySerial(const char* serial, FT_STATUS expected = FT_OK) {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(t.OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &h), expected);
        if (expected == FT_OK) ++openNow;
        return h;
    }
    // Counts the handle as closed whatever the status, because even a failed close must free the
    // context. Use it once per open handle; tests that call the table's Open or Close directly
    // adjust openNow themselves.
    FT_STATUS Close(FT_HANDLE h) {
        --openNow;
        return t.Close(h);
    }

    FakeFtdi fake;
    const D2xxCalls& t = platform::LibFtdiD2xxCalls();
    int openNow = 0;
};

TEST_F(LibFtdiD2xx, TheTableIsCompleteAndResolvedByLibftdiNames) {
    EXPECT_TRUE(platform::LibFtdiComplete(FakeCalls()));
    libftdi::Calls gap = FakeCalls();
    // One missing function is enough to make the table incomplete.
    gap.PollModemStatus = nullptr;
    EXPECT_FALSE(platform::LibFtdiComplete(gap));
    EXPECT_EQ(platform::LibFtdiLibraryName(), QStringLiteral("libftdi1.so.2"));
    EXPECT_EQ(platform::LibFtdiVersion(), QStringLiteral("1.5"));
    // The entries have different signatures, so they are cast to one pointer type to share a loop.
    for (auto* entry :
         {reinterpret_cast<void*>(t.Open), reinterpret_cast<void*>(t.OpenEx), reinterpret_cast<void*>(t.Close),
          reinterpret_cast<void*>(t.ResetDevice), reinterpret_cast<void*>(t.SetLatencyTimer),
          reinterpret_cast<void*>(t.SetUSBParameters), reinterpret_cast<void*>(t.SetFlowControl),
          reinterpret_cast<void*>(t.Write), reinterpret_cast<void*>(t.GetStatus),
          reinterpret_cast<void*>(t.CreateDeviceInfoList), reinterpret_cast<void*>(t.GetDeviceInfoDetail)})
        EXPECT_NE(entry, nullptr);
}

TEST_F(LibFtdiD2xx, ListingTakesIdsStringsLocationTypeAndFlagsFromUsb) {
    // The FT2232 stands first here but is expected last, so the listing cannot simply follow the
    // bus order. The last box is denied: it is still listed, with empty strings and a note.
    fake.devices = {{0x6010, 3, {1, 4}, "Some FT2232", "OTHER1"},
                    {0x6001, 1, {2}, "QLXBox Control", "QLXBox Control"},
                    {0x6001, 2, {1, 2, 3, 4}, "Second box", "BOX B", true}};
    FT_DWORD n = 0;
    ASSERT_EQ(t.CreateDeviceInfoList(&n), FT_OK);
    ASSERT_EQ(n, 3u);
    // The id is the vendor above the product. The location holds the bus in its top byte and then
    // up to three ports, one byte each: bus 3 with ports 1, 4 gives 0x03010400, and bus 2 with
    // ports 1, 2, 3, 4 gives 0x02010203, the fourth port dropped.
    struct Row {
        FT_DWORD flags, type, id, location;
        std::string serial, description;
        QString note;
    };
    // Listed product by product: the two 0x6001 boxes before the FT2232.
    const Row rows[] = {
        {0, 5, 0x04036001, 0x01020000, "QLXBox Control", "QLXBox Control", {}},
        {0, 5, 0x04036001, 0x02010203, "", "",
         QStringLiteral("libusb_open() failed (access denied: install the udev rule)")},
        {2, 6, 0x04036010, 0x03010400, "OTHER1", "Some FT2232", {}},
    };
    for (FT_DWORD i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // The outputs start with values that no row expects, so one left unwritten fails its
        // check.
        FT_DWORD flags = 99, type = 99, id = 0, location = 0;
        char serial[SerialBufferSize];
        char description[DescriptionBufferSize];
        // Any non-null value will do here: it shows that the call itself writes null for a box
        // that is not open.
        FT_HANDLE h = &n;
        ASSERT_EQ(t.GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description, &h), FT_OK);
        EXPECT_EQ(flags, rows[i].flags);
        EXPECT_EQ(type, rows[i].type);
        EXPECT_EQ(id, rows[i].id);
        EXPECT_EQ(location, rows[i].location);
        // The length is bounded by the buffer, so a missing terminator gives a failed comparison
        // and not a read past the end.
        EXPECT_EQ(std::string(serial, strnlen(serial, sizeof serial)), rows[i].serial);
        EXPECT_EQ(std::string(description, strnlen(description, sizeof description)), rows[i].description);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(platform::LibFtdiDeviceNote(i), rows[i].note);
    }
    // With three boxes, index 3 is the first one out of range.
    EXPECT_EQ(t.GetDeviceInfoDetail(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(platform::LibFtdiDeviceNote(3), QString());
}

TEST_F(LibFtdiD2xx, AnOpenBoxIsFlaggedWithItsHandleInTheListing) {
    fake.devices = {{0x6001, 1, {2}, "A", "A"}, {0x6001, 1, {3}, "B", "B"}};
    FT_HANDLE h = OpenBySerial("B");
    FT_DWORD n = 0;
    ASSERT_EQ(t.CreateDeviceInfoList(&n), FT_OK);
    FT_DWORD flags = 0;
    FT_HANDLE listed = nullptr;
    // Index 1 is box "B", the open one. Outputs passed as null are skipped.
    ASSERT_EQ(t.GetDeviceInfoDetail(1, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, &listed), FT_OK);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(listed, h);
    // The variable still holds B's handle from the call before, so the null below must have been
    // written for box "A".
    ASSERT_EQ(t.GetDeviceInfoDetail(0, &flags, nullptr, nullptr, nullptr, nullptr, nullptr, &listed), FT_OK);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(listed, nullptr);
    EXPECT_EQ(Close(h), FT_OK);
}

TEST_F(LibFtdiD2xx, OpeningBySerialOrIndexReachesThatBoxInPlainFifoMode) {
    fake.devices = {{0x6001, 1, {2}, "Box", "QLXBox Control 2"},
                    {0x6001, 1, {3}, "Box", "QLXBox Control"},
                    {0x6014, 1, {4}, "Box", "QLXBox"}};
    // The first box's serial begins with this text, so a prefix match would open the wrong one.
    FT_HANDLE h = OpenBySerial("QLXBox Control");
    ASSERT_NE(h, nullptr);
    // The full list is compared: opening claims the box and clears the bit mode, and makes no
    // other recorded call.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open QLXBox Control", "bitmode 0"}));
    EXPECT_EQ(Close(h), FT_OK);

    fake.calls.clear();
    FT_HANDLE byIndex = nullptr;
    // Indexes follow the listing order, so 2 is the 0x6014 box after the two 0x6001 ones.
    ASSERT_EQ(t.Open(2, &byIndex), FT_OK);
    // This open bypasses the helper, so it is counted by hand.
    ++openNow;
    EXPECT_EQ(fake.calls.front(), "open QLXBox");
    EXPECT_EQ(Close(byIndex), FT_OK);

    // Only an exact serial matches.
    OpenBySerial("QLXBox", FT_OK);
    // The "QLXBox" handle opened just above stays open to the end; openNow still counts it, and
    // TearDown allows for its context.
    OpenBySerial("qlxbox control", FT_DEVICE_NOT_FOUND);
    OpenBySerial("QLXBox Contro", FT_DEVICE_NOT_FOUND);
    FT_HANDLE none = nullptr;
    EXPECT_EQ(t.Open(3, &none), FT_DEVICE_NOT_FOUND);
    // A negative index is refused like one past the end, and the handle stays null.
    EXPECT_EQ(t.Open(-1, &none), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST_F(LibFtdiD2xx, SetUpWriteAndStatusPassTheirValuesOn) {
    fake.devices = {{}};
    FT_HANDLE h = OpenBySerial("QLXBox Control");
    // Drops the entries from opening, so the list compared below starts at the reset.
    fake.calls.clear();
    EXPECT_EQ(t.ResetDevice(h), FT_OK);
    EXPECT_EQ(t.SetLatencyTimer(h, 2), FT_OK);
    // One D2XX call becomes two library calls, the first size for reading and the second for
    // writing.
    EXPECT_EQ(t.SetUSBParameters(h, 65536, 4096), FT_OK);
    // The two character arguments, 0x11 and 0x13, do not reach the library: only "flow 0" is
    // recorded.
    EXPECT_EQ(t.SetFlowControl(h, 0, 0x11, 0x13), FT_OK);
    unsigned char frame[27];
    // The bytes run from 0x15 to 0x2F without a repeat, so a lost or swapped byte would show.
    for (int i = 0; i < 27; ++i) frame[i] = static_cast<unsigned char>(0x15 + i);
    FT_DWORD written = 0;
    EXPECT_EQ(t.Write(h, frame, 27, &written), FT_OK);
    EXPECT_EQ(written, 27u);
    // libftdi1 writes synchronously: after the write nothing is queued.
    FT_DWORD rx = 9, tx = 9, events = 9;
    EXPECT_EQ(t.GetStatus(h, &rx, &tx, &events), FT_OK);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(tx, 0u);
    // The poll hands back 0x6001 as modem status, and none of it may appear as an event.
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"reset 0", "latency 2", "readchunk 65536", "writechunk 4096",
                                                    "flow 0", "write 27", "poll 0"}));
    EXPECT_EQ(fake.written, std::vector<unsigned char>(frame, frame + 27));

    fake.result["write"] = 20;  // the library took fewer bytes than asked
    // A short write is still FT_OK; the caller learns of it only from the count.
    EXPECT_EQ(t.Write(h, frame, 27, &written), FT_OK);
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(t.Write(h, frame, 0, &written), FT_OK);
    // The count pointer is required, as are the output pointers of GetStatus.
    EXPECT_EQ(t.Write(h, frame, 27, nullptr), FT_INVALID_PARAMETER);
    EXPECT_EQ(t.GetStatus(h, &rx, nullptr, &events), FT_INVALID_PARAMETER);
    EXPECT_EQ(Close(h), FT_OK);
}

// One scripted failure per row: the D2XX call that meets it, the status it gives and the
// libftdi1 text kept for the report.
TEST_F(LibFtdiD2xx, NegativeReturnsBecomeTheStatusesThePortExpects) {
    struct Row {
        const char* name;
        // Runs after a box has been opened normally, so a row can break either a call on that
        // handle or a new open beside it.
        std::function<void(FakeFtdi&)> script;
        std::function<FT_STATUS(const D2xxCalls&, FT_HANDLE)> call;
        FT_STATUS status;
        const char* error;
    };
    const auto openEx = [](const D2xxCalls& calls, FT_HANDLE) {
        FT_HANDLE h = nullptr;
        return calls.OpenEx(const_cast<char*>("QLXBox Control"), FT_OPEN_BY_SERIAL_NUMBER, &h);
    };
    const auto open0 = [](const D2xxCalls& calls, FT_HANDLE) {
        FT_HANDLE h = nullptr;
        return calls.Open(0, &h);
    };
    const auto list = [](const D2xxCalls& calls, FT_HANDLE) {
        FT_DWORD n = 0;
        return calls.CreateDeviceInfoList(&n);
    };
    // Captures the call's name and value and writes them into the fake only when the row runs.
    const auto fail = [](const char* call, int value) {
        return [call, value](FakeFtdi& f) { f.result[call] = value; };
    };
    const auto nothing = [](FakeFtdi&) {};
    // Its address serves as a handle that the library never gave out.
    FT_DWORD count = 0;
    // A denied box gives two statuses. By index the open itself is tried and fails, so the box is
    // not opened; by serial its strings cannot be read, so nothing matches and it is not found.
    // The kept text is the same in both.
    const Row rows[] = {
        {"no box", [](FakeFtdi& f) { f.devices.clear(); }, openEx, FT_DEVICE_NOT_FOUND, ""},
        {"no box by index", [](FakeFtdi& f) { f.devices.clear(); }, open0, FT_DEVICE_NOT_FOUND, ""},
        {"listing fails", fail("find_all", -5), openEx, FT_OTHER_ERROR, "libusb_get_device_list() failed"},
        {"listing fails for the report", fail("find_all", -5), list, FT_OTHER_ERROR, "libusb_get_device_list() failed"},
        {"no context", [](FakeFtdi& f) { f.newFails = true; }, open0, FT_OTHER_ERROR, "ftdi_new() failed"},
        {"claim fails", fail("open_dev", -5), open0, FT_DEVICE_NOT_OPENED, "unable to claim usb device"},
        {"access denied", [](FakeFtdi& f) { f.devices[0].denied = true; }, open0, FT_DEVICE_NOT_OPENED,
         "libusb_open() failed (access denied: install the udev rule)"},
        {"strings unreadable", [](FakeFtdi& f) { f.devices[0].denied = true; }, openEx, FT_DEVICE_NOT_FOUND,
         "libusb_open() failed (access denied: install the udev rule)"},
        {"bit mode fails", fail("bitmode", -1), open0, FT_IO_ERROR, "unable to configure bitbang mode"},
        {"reset fails", fail("reset", -1), [](const D2xxCalls& calls, FT_HANDLE h) { return calls.ResetDevice(h); },
         FT_IO_ERROR, "FTDI reset failed"},
        {"latency fails", fail("latency", -2),
         [](const D2xxCalls& calls, FT_HANDLE h) { return calls.SetLatencyTimer(h, 2); }, FT_IO_ERROR,
         "unable to set latency timer"},
        {"chunk size fails", fail("readchunk", -1),
         [](const D2xxCalls& calls, FT_HANDLE h) { return calls.SetUSBParameters(h, 65536, 65536); }, FT_OTHER_ERROR,
         "out of memory for readbuffer"},
        {"flow fails", fail("flow", -1),
         [](const D2xxCalls& calls, FT_HANDLE h) { return calls.SetFlowControl(h, 0, 0, 0); }, FT_IO_ERROR,
         "set flow control failed"},
        {"write fails (unplugged)", fail("write", -1),
         [](const D2xxCalls& calls, FT_HANDLE h) {
             unsigned char b[2] = {0x15, 0x35};
             // Starts at 7 to prove that a failed write sets the count to 0; otherwise the row
             // returns 99, which is not the status it expects.
             FT_DWORD w = 7;
             const FT_STATUS s = calls.Write(h, b, 2, &w);
             return w == 0 ? s : FT_STATUS{99};
         },
         FT_IO_ERROR, "usb bulk write failed"},
        {"poll fails (unplugged)", fail("poll", -1),
         [](const D2xxCalls& calls, FT_HANDLE h) {
             FT_DWORD rx, tx, ev;
             return calls.GetStatus(h, &rx, &tx, &ev);
         },
         FT_IO_ERROR, "libusb_control_transfer failed"},
        {"close fails", fail("close", -1), [](const D2xxCalls& calls, FT_HANDLE h) { return calls.Close(h); },
         FT_IO_ERROR, "usb_release failed"},
        {"a closed handle", nothing,
         [](const D2xxCalls& calls, FT_HANDLE h) {
             // The row closes the handle itself, so the loop's first close afterwards finds it
             // already gone.
             calls.Close(h);
             return calls.ResetDevice(h);
         },
         FT_INVALID_HANDLE, ""},
        {"a handle never opened", nothing,
         [&count](const D2xxCalls& calls, FT_HANDLE) {
             FT_DWORD w = 0;
             return calls.Write(&count, &count, 1, &w);
         },
         FT_INVALID_HANDLE, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row's script must be undone before the new open, which runs through the same
        // fake.
        fake.result.clear();
        fake.newFails = false;
        fake.devices = {{}};
        platform::UseLibFtdi(FakeCalls());
        FT_HANDLE h = OpenBySerial("QLXBox Control");
        ASSERT_NE(h, nullptr);
        row.script(fake);
        EXPECT_EQ(row.call(t, h), row.status);
        // The text must not carry over between rows: "a closed handle" comes right after "close
        // fails" and expects an empty one.
        EXPECT_EQ(platform::LibFtdiLastError().toStdString(), row.error);
        // A close after any failure lets go of the context; a second close finds nothing.
        fake.result.clear();
        fake.newFails = false;
        // The status is not checked because some rows have already closed the handle.
        t.Close(h);
        // Balances the one open at the top of the pass, so TearDown expects each context made in
        // any row to be freed.
        --openNow;
        EXPECT_EQ(t.Close(h), FT_INVALID_HANDLE);
    }
}

}  // namespace
