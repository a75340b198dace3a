// The device list, opening by index, serial number or description, and handles.
#include "tests/sim/SimHarness.h"

#include <cstring>

namespace simtest {
namespace {

// Everything one GetDeviceInfoDetail call hands back. The status starts at 99, a value no test
// expects, so a result that was never filled in cannot pass for success.
struct Detail {
    FT_STATUS status = 99;
    FT_DWORD flags = 0, type = 0, id = 0, locId = 0;
    std::string serial, description;  // the whole buffers, NULs included
    bool canariesIntact = true;       // nothing written past either buffer
    FT_HANDLE handle = nullptr;
};

// Fills the buffers before the call. It is neither NUL nor a character of the test texts, so a
// byte left unwritten differs from padding and from text.
constexpr unsigned char Canary = 0xA5;

// Calls the library with buffers eight bytes longer than it is told of, then checks that the extra
// bytes still hold the canary. The texts are kept at full buffer length, so tests can look at the
// padding as well as the characters.
Detail ReadDetail(FT_DWORD index) {
    Detail d;
    unsigned char serial[d2xx::SerialBufferSize + 8];
    unsigned char description[d2xx::DescriptionBufferSize + 8];
    std::memset(serial, Canary, sizeof serial);
    std::memset(description, Canary, sizeof description);
    d.status = Sim().GetDeviceInfoDetail(index, &d.flags, &d.type, &d.id, &d.locId, serial, description, &d.handle);
    // The length is given explicitly because a text that fills its buffer has no NUL to stop at.
    d.serial.assign(reinterpret_cast<char*>(serial), d2xx::SerialBufferSize);
    d.description.assign(reinterpret_cast<char*>(description), d2xx::DescriptionBufferSize);
    for (std::size_t i = d2xx::SerialBufferSize; i < sizeof serial; ++i)
        d.canariesIntact = d.canariesIntact && serial[i] == Canary;
    for (std::size_t i = d2xx::DescriptionBufferSize; i < sizeof description; ++i)
        d.canariesIntact = d.canariesIntact && description[i] == Canary;
    return d;
}

// The text up to the first NUL, or the whole buffer when it holds none.
std::string Cut(const std::string& buffer) { return buffer.substr(0, buffer.find('\0')); }

// What one listed device must report, with the texts already cut at the first NUL.
struct Expected {
    std::string serial, description;
    FT_DWORD id;
};

// One value of QLXSIM_DEVICES and the devices it must produce, in index order; an empty list means
// no device at all.
struct ListCase {
    const char* name;
    const char* devices;  // nullptr: QLXSIM_DEVICES unset
    std::vector<Expected> expected;
};

// Each case sets the variable and asks for a new list in the same process, so a list remembered
// from the case before would fail here.
TEST_F(SimTest, DeviceListFollowsQlxsimDevices) {
    const std::string s16 = "0123456789ABCDEF";
    const std::string d64(64, 'd');
    const std::string overLong = "0123456789ABCDEFGHIJ|" + d64 + "xyz";
    // Entries are split at semicolons and fields at bars, and a backslash takes the next character
    // literally. A lone serial number doubles as the description, but a field left empty stays
    // empty: "Y||" has no description. An ID is hexadecimal with or without 0x, and an empty or
    // unreadable one becomes 0x04036001. Spaces around the word none are ignored, yet " C3 " keeps
    // its own.
    const ListCase cases[] = {
        {"unset", nullptr, {{"QLXBox Control", "QLXBox Control", 0x04036001}}},
        {"empty", "", {{"QLXBox Control", "QLXBox Control", 0x04036001}}},
        {"none", "none", {}},
        {"none, any case", " None ", {}},
        {"several",
         "A1|Box A|0x04036001;B2|Box B|04036010; C3 ",
         {{"A1", "Box A", 0x04036001}, {"B2", "Box B", 0x04036010}, {" C3 ", " C3 ", 0x04036001}}},
        {"other ID, empty fields",
         "X|Other|0403601c;|;Y||",
         {{"X", "Other", 0x0403601C}, {"", "", 0x04036001}, {"Y", "", 0x04036001}}},
        {"escapes", R"(a\;b|c\|d\\e)", {{"a;b", R"(c|d\e)", 0x04036001}}},
        {"over-long texts are cut", overLong.c_str(), {{s16, d64, 0x04036001}}},
        {"a bad ID keeps the default", "Q|R|nothex", {{"Q", "R", 0x04036001}}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.devices) {
            setenv("QLXSIM_DEVICES", c.devices, 1);
        } else {
            unsetenv("QLXSIM_DEVICES");
        }
        // Preset to 99 so that the empty list must really write its 0.
        FT_DWORD count = 99;
        ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
        ASSERT_EQ(count, c.expected.size());
        for (FT_DWORD i = 0; i < count; ++i) {
            const Detail d = ReadDetail(i);
            ASSERT_EQ(d.status, 0u);
            EXPECT_TRUE(d.canariesIntact);
            EXPECT_EQ(Cut(d.serial), c.expected[i].serial);
            EXPECT_EQ(Cut(d.description), c.expected[i].description);
            EXPECT_EQ(d.id, c.expected[i].id);
            EXPECT_EQ(d.flags, 0u);
            EXPECT_EQ(d.handle, nullptr);
        }
        // The index just past the end is refused with status 2, device not found; for the empty
        // list that is index 0.
        EXPECT_EQ(ReadDetail(count).status, 2u);
    }
}

// Covers both sides of the limit: texts of exactly 16 and 64 characters leave no room for a
// terminator, and shorter ones are padded with NULs to the end of the buffer.
TEST_F(SimTest, TextsThatFillTheirBufferHaveNoNul) {
    setenv("QLXSIM_DEVICES", ("0123456789ABCDEF|" + std::string(64, 'x')).c_str(), 1);
    const Detail d = ReadDetail(0);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.serial.find('\0'), std::string::npos);
    EXPECT_EQ(d.description.find('\0'), std::string::npos);
    EXPECT_TRUE(d.canariesIntact);

    setenv("QLXSIM_DEVICES", "0123456789ABCDE|short", 1);
    // The changed variable takes effect although no new list was requested in between.
    const Detail shorter = ReadDetail(0);
    EXPECT_EQ(shorter.serial[15], '\0');
    // Five characters of "short" leave 64 - 5 = 59 bytes, all of which must be NUL.
    EXPECT_EQ(shorter.description.substr(5), std::string(59, '\0'));
}

// The entry has two faults, an 18-character serial number and an ID that is not hexadecimal. Each
// gets a warning, in field order, while the call itself still succeeds.
TEST_F(SimTest, DeviceListProblemsAreReportedInTheLog) {
    setenv("QLXSIM_DEVICES", "0123456789ABCDEFGH|d|zz", 1);
    FT_DWORD count = 0;
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    const auto warnings = Log("config");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].value("source").toString(), "QLXSIM_DEVICES");
    EXPECT_TRUE(warnings[0].value("warning").toString().contains("serial number cut"));
    EXPECT_TRUE(warnings[1].value("warning").toString().contains("zz"));
}

// Opens three devices at once, each by another route, and uses the detail call to prove that the
// right one was opened: it reports the handle in use and sets flag 1 for an open device only.
TEST_F(SimTest, OpensFindTheirDevice) {
    setenv("QLXSIM_DEVICES", "S0|Desc 0;S1|Desc 1;S2|Desc 2", 1);
    FT_HANDLE byIndex = OpenIndex(2);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(ReadDetail(2).handle, byIndex);
    EXPECT_EQ(ReadDetail(2).flags, 1u);
    EXPECT_EQ(ReadDetail(1).flags, 0u);

    // A writable array, because OpenEx takes a pointer to non-const data.
    char serial[] = "S1";
    FT_HANDLE bySerial = nullptr;
    ASSERT_EQ(Sim().OpenEx(serial, 1, &bySerial), 0u);
    opened_.push_back(bySerial);
    EXPECT_EQ(ReadDetail(1).handle, bySerial);

    char description[] = "Desc 0";
    FT_HANDLE byDescription = nullptr;
    // Flag 2 makes OpenEx compare descriptions instead of serial numbers.
    ASSERT_EQ(Sim().OpenEx(description, 2, &byDescription), 0u);
    opened_.push_back(byDescription);
    EXPECT_EQ(ReadDetail(0).handle, byDescription);

    EXPECT_NE(byIndex, bySerial);
    EXPECT_NE(bySerial, byDescription);

    const auto opens = Log("openex");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].value("serial").toString(), "S1");
    EXPECT_EQ(opens[0].value("flags").toInt(), 1);
    EXPECT_EQ(opens[0].value("status").toInt(), 0);
    EXPECT_EQ(opens[1].value("description").toString(), "Desc 0");
    // Opening by index is logged under an operation name of its own, which is why the openex list
    // above holds two entries and not three.
    EXPECT_EQ(Log("open")[0].value("index").toInt(), 2);
}

TEST_F(SimTest, TheDefaultDeviceOpensBySerialNumber) {
    char serial[] = "QLXBox Control";
    FT_HANDLE h = nullptr;
    ASSERT_EQ(Sim().OpenEx(serial, 1, &h), 0u);
    opened_.push_back(h);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(Sim().Close(h), 0u);
}

TEST_F(SimTest, OpensOfMissingOrBusyDevicesFail) {
    setenv("QLXSIM_DEVICES", "S0;S1", 1);
    // A made-up handle that shows whether a failed open writes to its output.
    const FT_HANDLE untouched = reinterpret_cast<FT_HANDLE>(0x77);
    FT_HANDLE h = untouched;
    EXPECT_EQ(Sim().Open(2, &h), 2u);
    // A negative index must count as a missing device too, not wrap round to a valid one.
    EXPECT_EQ(Sim().Open(-1, &h), 2u);
    char wrong[] = "S9";
    EXPECT_EQ(Sim().OpenEx(wrong, 1, &h), 2u);
    char partial[] = "S";
    // The whole serial number has to match; "S" is only the start of both.
    EXPECT_EQ(Sim().OpenEx(partial, 1, &h), 2u);
    EXPECT_EQ(h, untouched);
    // Status 6, invalid parameter, answers a null text, a flag that is neither 1 nor 2, and a null
    // output pointer.
    EXPECT_EQ(Sim().OpenEx(nullptr, 1, &h), 6u);
    char s0[] = "S0";
    EXPECT_EQ(Sim().OpenEx(s0, 4, &h), 6u);
    EXPECT_EQ(Sim().Open(0, nullptr), 6u);

    OpenIndex(0);
    // Status 3 marks a device that exists but is already open, whichever way the second open names
    // it.
    EXPECT_EQ(Sim().Open(0, &h), 3u);
    EXPECT_EQ(Sim().OpenEx(s0, 1, &h), 3u);

    // Failed calls must log handle 0, so a log reader cannot mistake them for an open device.
    for (const QJsonObject& o : Log()) {
        if (o.value("status").toInt() != 0) {
            EXPECT_EQ(o.value("handle").toInt(), 0) << o.value("op").toString().toStdString();
        }
    }
}

TEST_F(SimTest, UnknownAndClosedHandlesAreRefused) {
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Sim().Close(h), 0u);
    FT_HANDLE forged = reinterpret_cast<FT_HANDLE>(0x1234);
    std::uint8_t byte = 0x15;
    FT_DWORD n = 0, a = 0, b = 0, c = 0;
    // A handle that was valid once, one that never was, and null must all get status 1, invalid
    // handle, from each call.
    for (FT_HANDLE bad : {h, forged, static_cast<FT_HANDLE>(nullptr)}) {
        EXPECT_EQ(Sim().Close(bad), 1u);
        EXPECT_EQ(Sim().ResetDevice(bad), 1u);
        EXPECT_EQ(Sim().SetLatencyTimer(bad, 2), 1u);
        EXPECT_EQ(Sim().SetUSBParameters(bad, 65536, 65536), 1u);
        EXPECT_EQ(Sim().SetFlowControl(bad, 0, 0, 0), 1u);
        EXPECT_EQ(Sim().Write(bad, &byte, 1, &n), 1u);
        // A refused write reports no bytes as written.
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(Sim().GetStatus(bad, &a, &b, &c), 1u);
    }
    EXPECT_TRUE(Log("dac").empty());
}

TEST_F(SimTest, ConfigurationCallsAreLoggedWithTheirArguments) {
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Sim().ResetDevice(h), 0u);
    ASSERT_EQ(Sim().SetLatencyTimer(h, 2), 0u);
    // The two sizes differ so that a swap of in and out would show in the log.
    ASSERT_EQ(Sim().SetUSBParameters(h, 65536, 4096), 0u);
    ASSERT_EQ(Sim().SetFlowControl(h, 0x100, 0x11, 0x13), 0u);
    ASSERT_EQ(Sim().Close(h), 0u);

    const auto log = Log();
    ASSERT_EQ(log.size(), 6u);
    // Read as a 64-bit integer because a handle is as wide as a pointer and may not fit an int.
    const qint64 handle = log[0].value("handle").toInteger();
    EXPECT_NE(handle, 0);
    const char* ops[] = {"open", "reset", "latency", "usb", "flow", "close"};
    // Pairs each log entry with the call made at that position, so order, handle and success are
    // checked together.
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].value("op").toString(), ops[i]);
        EXPECT_EQ(log[i].value("handle").toInteger(), handle) << ops[i];
        EXPECT_EQ(log[i].value("status").toInt(), 0) << ops[i];
    }
    EXPECT_EQ(log[2].value("ms").toInt(), 2);
    EXPECT_EQ(log[3].value("in").toInt(), 65536);
    EXPECT_EQ(log[3].value("out").toInt(), 4096);
    EXPECT_EQ(log[4].value("flow").toInt(), 0x100);
    EXPECT_EQ(log[4].value("xon").toInt(), 0x11);
    EXPECT_EQ(log[4].value("xoff").toInt(), 0x13);
}

TEST_F(SimTest, ListAndDetailCallsAreLogged) {
    setenv("QLXSIM_DEVICES", "S0|D0;S1|D1|04036010", 1);
    FT_DWORD count = 0;
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    ASSERT_EQ(ReadDetail(1).status, 0u);
    const auto lists = Log("createlist");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].value("count").toInt(), 2);
    EXPECT_EQ(lists[0].value("status").toInt(), 0);
    const auto details = Log("detail");
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].value("index").toInt(), 1);
    // The ID is logged as text in one fixed form, with 0x and eight digits, although the variable
    // gave it without the prefix.
    EXPECT_EQ(details[0].value("id").toString(), "0x04036010");
    EXPECT_EQ(details[0].value("serial").toString(), "S1");
    EXPECT_EQ(details[0].value("description").toString(), "D1");
    EXPECT_EQ(details[0].value("status").toInt(), 0);
}

}  // namespace
}  // namespace simtest
