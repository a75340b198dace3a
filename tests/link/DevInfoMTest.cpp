// The device report's exact text against a fake device list, and its way into the window.
#include "qlxbox/link/DevInfoM.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "tests/link/FakeLoader.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>
#include <QPlainTextEdit>

#include <string>
#include <vector>

namespace {

using testsupport::FakeDevice;

// Each line begins with one space and ends in CR LF; the report window test further down sees the
// same lines with bare LF.
const std::string kHeader0 = " Number of FTDI devices detected: 0\r\n Supported devices follow:\r\n";

// Copies the string's exact length, so embedded NULs survive and no terminator is added. A case
// that needs a NUL in the buffer has to pass it with an explicit length, as in std::string("S1\0",
// 3).
std::vector<char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Sets only the id and the two texts. The flags, type, location id, handle and detail status keep
// the FakeDevice defaults, and the numbering test relies on those for its zero lines.
FakeDevice Device(FT_DWORD id, const std::string& serial, const std::string& description) {
    FakeDevice d;
    d.id = id;
    d.serial = Bytes(serial);
    d.description = Bytes(description);
    return d;
}

// Takes a fresh report through whatever table or loader is in force at the moment of the call, so
// the fake has to be alive by then.
std::string Report() { return qlxbox::link::DeviceReportText().toStdString(); }

TEST(DeviceReport, NoDevicesGivesTheTwoHeaderLines) {
    testsupport::FakeD2xx fake;
    EXPECT_EQ(Report(), kHeader0);
}

// The binding tests show D2xx() raising 53 and 48 for these two outcomes. Neither error may escape
// the report, which has to read exactly as if no device were plugged in.
TEST(DeviceReport, AMissingLibraryReadsAsNoDevices) {
    testsupport::FakeLoader loader;
    loader.outcome = platform::LoadOutcome::NotFound;
    EXPECT_EQ(Report(), kHeader0);
    loader.outcome = platform::LoadOutcome::LoadFailed;
    EXPECT_EQ(Report(), kHeader0);
}

TEST(DeviceReport, AListThatCannotBeBuiltIsOneLineAndNoDeviceIsRead) {
    testsupport::FakeD2xx fake;
    // A device is present on purpose: without one, the zero count of detail calls below would
    // prove nothing about the scan stopping early.
    fake.devices = {Device(0x04036001, std::string("A\0", 2), std::string("B\0", 2))};
    fake.createListStatus = d2xx::FT_IO_ERROR;
    EXPECT_EQ(Report(), "FT_CreateDeviceInfoList() failed.\r\n");
    EXPECT_EQ(fake.count("GetDeviceInfoDetail"), 0);
}

TEST(DeviceReport, OneDeviceBlockLineByLine) {
    testsupport::FakeD2xx fake;
    // The length 15 is 14 characters plus the NUL that ends the text inside the buffer.
    FakeDevice d = Device(0x04036001, std::string("QLXBox Control\0", 15), std::string("QLXBox Control\0", 15));
    // The three numbers differ from each other so that swapped fields would show. The location id
    // also checks the zero padding, 0x2131 becoming 0x00002131.
    d.flags = 2;
    d.type = 5;
    d.locationId = 0x2131;
    fake.devices = {d};
    EXPECT_EQ(Report(),
              " Number of FTDI devices detected: 1\r\n"
              " Supported devices follow:\r\n"
              "\r\n"
              "  Dev #1\r\n"
              "    Flags        = 2\r\n"
              "    Type         = 5\r\n"
              "    ID           = 0x04036001\r\n"
              "    LocId        = 0x00002131\r\n"
              "    SerialNumber = QLXBox Control\r\n"
              "    Description  = QLXBox Control\r\n"
              "    Handle       = 0\r\n");
    // Two library calls in all: one builds the list, the other reads the detail. The library index
    // is zero-based, so index 0 is what the text calls Dev #1.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].args, std::vector<std::int64_t>{0});
}

// The header counts every device, while blocks appear only for accepted ids. A block's number is
// the list index plus one, so skipping the middle device leaves #1 and #3.
TEST(DeviceReport, OtherIdsAreSkippedAndNumberingKeepsTheGap) {
    testsupport::FakeD2xx fake;
    fake.devices = {Device(0x04036001, std::string("S1\0", 3), std::string("first\0", 6)),
                    Device(0x04036014, std::string("S2\0", 3), std::string("other chip\0", 11)),
                    Device(0x04036010, std::string("S3\0", 3), std::string("third\0", 6))};
    const std::string r = Report();
    // A reverse search from position 0 can match only at the start, which makes this a starts-with
    // check.
    EXPECT_EQ(r.rfind(" Number of FTDI devices detected: 3\r\n Supported devices follow:\r\n\r\n  Dev #1\r\n", 0), 0u)
        << r;
    EXPECT_EQ(r.find("  Dev #2"), std::string::npos) << r;
    EXPECT_EQ(r.find("S2"), std::string::npos) << r;
    // The searched text runs from the last line of block 1 into block 3, so nothing can stand
    // between them for the skipped device.
    EXPECT_NE(r.find("    Handle       = 0\r\n\r\n  Dev #3\r\n    Flags        = 0\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("    ID           = 0x04036010\r\n    LocId        = 0x00000000\r\n    SerialNumber = S3\r\n"
                     "    Description  = third\r\n"),
              std::string::npos)
        << r;
    // The skipped device is read as well, because its id comes from the detail call.
    EXPECT_EQ(fake.count("GetDeviceInfoDetail"), 3);
}

// Two numberings meet here: the failure line gives the library's index 0, while the device after
// it is headed Dev #2. The failure line takes the place of the whole block and has no blank line
// before it.
TEST(DeviceReport, ADetailFailureNamesTheZeroBasedIndexAndTheScanGoesOn) {
    testsupport::FakeD2xx fake;
    FakeDevice bad = Device(0x04036001, std::string("X\0", 2), std::string("X\0", 2));
    // The status belongs to this one device, so the detail call for the next one still succeeds.
    bad.detailStatus = d2xx::FT_DEVICE_NOT_OPENED;
    fake.devices = {bad, Device(0x04036001, std::string("S\0", 2), std::string("D\0", 2))};
    const std::string r = Report();
    EXPECT_EQ(r.rfind(" Number of FTDI devices detected: 2\r\n Supported devices follow:\r\n"
                      "FT_GetDeviceInfoDetail(0) Failed\r\n\r\n  Dev #2\r\n",
                      0),
              0u)
        << r;
}

// Each text is cut at the first NUL and then stripped of spaces at both ends; a buffer with no NUL
// is used to its full length.
TEST(DeviceReport, SerialAndDescriptionTexts) {
    struct Case {
        const char* name;
        std::string serial;
        std::string description;
        std::string serialLine;
        std::string descriptionLine;
    };
    // The last row fixes the order of the two steps. "Box \0 tail  " is cut to "Box " and then
    // trimmed to "Box"; trimming first would leave the space before the NUL in place. The first
    // two rows fill 16 and 64 bytes with no NUL at all.
    const std::vector<Case> cases = {
        {"no NUL in either buffer", "  A1B2C3D4E5F6  ",
         std::string(20, ' ') + "Sixty four bytes, none of them NUL" + std::string(10, ' '),
         "    SerialNumber = A1B2C3D4E5F6\r\n", "    Description  = Sixty four bytes, none of them NUL\r\n"},
        {"a full buffer of text", "0123456789ABCDEF", std::string(64, 'd'), "    SerialNumber = 0123456789ABCDEF\r\n",
         "    Description  = " + std::string(64, 'd') + "\r\n"},
        {"empty texts", std::string("\0", 1), std::string("\0", 1), "    SerialNumber = \r\n",
         "    Description  = \r\n"},
        {"nothing written into the buffers", "", "", "    SerialNumber = \r\n", "    Description  = \r\n"},
        {"text after the NUL is not shown", std::string(" AB\0junk", 8), std::string("Box \0 tail  ", 12),
         "    SerialNumber = AB\r\n", "    Description  = Box\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FakeD2xx fake;
        fake.devices = {Device(0x04036001, c.serial, c.description)};
        const std::string r = Report();
        // Both lines are searched for as one string, so the description has to follow the serial
        // number directly.
        EXPECT_NE(r.find(c.serialLine + c.descriptionLine), std::string::npos) << r;
    }
}

// Flags, type and handle print as signed values: 0xFFFFFFFF gives -1 and 0x80000000 gives
// -2147483648. The id and location id stay unsigned hex, so the same 0xFFFFFFFF prints unchanged
// as LocId.
TEST(DeviceReport, NumbersAreSignedDecimalsAndHexIsEightDigits) {
    testsupport::FakeD2xx fake;
    FakeDevice d = Device(0x04036001, std::string("S\0", 2), std::string("D\0", 2));
    d.flags = 0xFFFFFFFFu;
    d.type = 0x80000000u;
    d.locationId = 0xFFFFFFFFu;
    d.handle = static_cast<std::uintptr_t>(-2);
    fake.devices = {d};
    const std::string r = Report();
    EXPECT_NE(r.find("    Flags        = -1\r\n    Type         = -2147483648\r\n    ID           = 0x04036001\r\n"
                     "    LocId        = 0xFFFFFFFF\r\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("    Handle       = -2\r\n"), std::string::npos) << r;
}

// The report window is built on first use: a scan before it exists is what it shows when
// it is built, and a later scan replaces its text.
TEST(BuildDeviceReport, AWindowBuiltLaterShowsTheLastScanAndALaterScanReplacesIt) {
    testsupport::FakeD2xx fake;
    // An earlier test may have left a window behind. Deleting it clears the guarded pointer, and
    // deleting null does nothing, so the test starts without a window either way.
    delete qlxbox::windows::gWindows.DevInfo.data();
    ASSERT_TRUE(qlxbox::windows::gWindows.DevInfo.isNull());

    qlxbox::windows::BuildDeviceReport();
    EXPECT_TRUE(qlxbox::windows::gWindows.DevInfo.isNull()) << "the scan builds no window";
    auto* window = qobject_cast<qlxbox::windows::DevInfoF*>(&qlxbox::windows::LoadDevInfoF());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    // The text box hands line ends back as a bare LF, hence no CR here. The driver line names the
    // installed table because the fake is one.
    EXPECT_EQ(window->txtboxDInfo->toPlainText().toStdString(),
              "Driver: installed table\n Number of FTDI devices detected: 0\n Supported devices follow:\n");

    fake.devices = {Device(0x04036001, std::string("S\0", 2), std::string("D\0", 2))};
    qlxbox::windows::BuildDeviceReport();
    // The second scan writes into the window that is already there; it does not build another.
    EXPECT_EQ(qlxbox::windows::gWindows.DevInfo.data(), window);
    // Scans the same fake once more to get the expected text, then turns CR LF into LF to match
    // what the text box returns.
    QString expected = qlxbox::link::DriverLine() + qlxbox::link::DeviceReportText();
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(window->txtboxDInfo->toPlainText(), expected);
    EXPECT_EQ(window->txtboxDInfo->document()->blockCount(),
              13);  // the driver line, 11 lines and the empty one after the last CR LF
    delete window;

    // Rebuilt after the second scan, it shows that one, not the first.
    auto* rebuilt = qobject_cast<qlxbox::windows::DevInfoF*>(&qlxbox::windows::LoadDevInfoF());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->txtboxDInfo->toPlainText(), expected);
    // Leaves no window behind for tests that run later.
    delete rebuilt;
}

}  // namespace
