// The whole road on both faces of the virtual instrument, chosen as the configuration
// chooses them (USB_DRIVER = d2xx or libftdi): command texts to the exact bytes and
// converter words, the exerciser, pulling the cable and plugging it back, and the
// device report. Both faces write the same log, so one reader checks both.
#include "platform/d2xx/SharedLibrary.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/DevInfoM.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/QLXPktM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;

// Drives the real port, report and window code against a simulated box and judges it by what the
// simulator logged. A test steers the simulator through environment variables and a control file,
// acts through the program's globals (gLink, gSettings, gGate, gPump, gWindows), then filters the
// JSON log by operation name. Those globals and variables outlive a test, so SetUp resets them and
// TearDown closes the link before clearing it. BothFaces runs once per driver, LibftdiFace on
// libftdi alone, and the AutoDriver test swaps the library loader to see which driver Auto settles
// on.
class BothFaces : public ::testing::TestWithParam<UsbDriver> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // A device list or fault left in the environment would change what the simulator offers.
        // The control file named below need not exist yet: it first appears when a test calls
        // Control().
        for (const char* name : {"QLXSIM_DEVICES", "QLXSIM_FAULT"}) unsetenv(name);
        setenv("QLXSIM_LOG", LogPath().toLocal8Bit().constData(), 1);
        setenv("QLXSIM_CONTROL", ControlPath().toLocal8Bit().constData(), 1);
        // Null drops the table installed or bound before, so the next driver call binds afresh
        // with the choice made on the next line.
        InstallD2xxCalls(nullptr);
        SetUsbDriver(GetParam());
        gSettings = {};
        gGate = {False, 0, DdeWait};
        gLink = {};
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
    }
    void TearDown() override {
        // Close while the driver that opened the handle is still selected and gLink still holds
        // it; resetting gLink first would lose the handle and leave the device open.
        if (gLink.Handle) CloseDeviceLink();
        gLink = {};
        gGate = {};
        SetUsbDriver(UsbDriver::Auto);
        for (const char* name : {"QLXSIM_LOG", "QLXSIM_CONTROL", "QLXSIM_DEVICES", "QLXSIM_FAULT"}) unsetenv(name);
    }

    QString LogPath() const { return dir_.filePath(QStringLiteral("sim.log")); }
    QString ControlPath() const { return dir_.filePath(QStringLiteral("control")); }
    // Replaces the whole control file, so faults do not add up: Control("") after
    // Control("unplugged") leaves an empty file, which plugs the cable back in. The simulator
    // picks the change up in mid-test, without rebinding.
    void Control(const char* faults) const {
        QFile file(ControlPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(faults);
    }
    void ClearLog() const { QFile::remove(LogPath()); }

    // Returns the entries of one operation in logged order. A missing file, as after ClearLog()
    // with nothing logged since, gives an empty vector and no failure, so assert the size before
    // indexing.
    std::vector<QJsonObject> Log(const char* op) const {
        std::vector<QJsonObject> out;
        QFile file(LogPath());
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // Malformed JSON parses to an empty object. Without this expectation such a line would
            // match no operation and silently drop out of the counts.
            EXPECT_FALSE(o.isEmpty()) << line.toStdString();
            if (o.value(QStringLiteral("op")).toString() == QLatin1String(op)) out.push_back(o);
        }
        return out;
    }
    // The odd default makes a missing or non-numeric key fail a comparison with 0, which a plain
    // toInt() would let pass.
    static int Int(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toInt(-12345); }

    // Sends one frame directly, without the command pump. EncodeControlFrame() must run first,
    // because the send reads the buffer and count it leaves in gFrame. The length argument is
    // Count - 1, not Count. The result is the send's status, 0 on success.
    static std::int32_t SendFrame(int ig, int id, double volts) {
        gSettings = InstrumentSettings{ig, id, volts, 0.0};
        EncodeControlFrame();
        return SendControlFrame(gFrame.Buffer.data(), static_cast<std::int16_t>(gFrame.Count - 1), EncodedMeaning());
    }

    QTemporaryDir dir_;
};

// Starts from ranges 2 and 2, which differ from what the commands set, so the log shows each
// command changing its own value and leaving the others alone.
TEST_P(BothFaces, OpeningConfiguresTheBoxAndCommandsReachItAsTheirFrames) {
    gSettings = {2, 2, 0.0, 0.0};
    gPump = {};
    StartCommandPump();
    OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 0);
    const std::vector<QJsonObject> latency = Log("latency");
    ASSERT_EQ(latency.size(), 1u);
    EXPECT_EQ(Int(latency[0], "ms"), 2);
    const std::vector<QJsonObject> usb = Log("usb");
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(Int(usb[0], "in"), 65536);
    EXPECT_EQ(Int(usb[0], "out"), 65536);
    EXPECT_EQ(Log("reset").size(), 1u);
    ASSERT_EQ(Log("flow").size(), 1u);
    EXPECT_EQ(Int(Log("flow")[0], "flow"), 0);
    if (GetParam() == UsbDriver::Libftdi) {
        const std::vector<QJsonObject> bitmode = Log("bitmode");
        ASSERT_EQ(bitmode.size(), 1u);
        EXPECT_EQ(Int(bitmode[0], "mode"), 0);  // plain FIFO, bit-bang off
    }

    // Wait mode with the real timer: each submit returns once its frame has gone out.
    SubmitParameterCommand(QStringLiteral("IgRange = 0"));
    SubmitParameterCommand(QStringLiteral("IdRange = 0"));
    SubmitParameterCommand(QStringLiteral("VdVolts = 1.25"));
    // Outer blanks and letter case are ignored, and -7 is limited to -5: the box latches -5 /
    // 0.0025 + 2048 = 48.
    SubmitParameterCommand(QStringLiteral("  vdvolts = -7  "));

    const std::vector<QJsonObject> writes = Log("write");
    ASSERT_EQ(writes.size(), 4u);
    // After 1F 3F come twelve byte pairs, highest bit first: 2F 6F stands for 1 and 0F 4F for 0.
    // Here they read 1001 1111 0100, which is 0x9F4 = 2548, the code for 1.25 V. With the closing
    // 5F that makes 2 + 24 + 1 = 27 bytes.
    EXPECT_EQ(writes[2].value(QStringLiteral("bytes")).toString(),
              QStringLiteral("1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F"));
    for (const QJsonObject& w : writes) {
        EXPECT_EQ(Int(w, "written"), 27);
        EXPECT_EQ(Int(w, "status"), 0);
    }
    const std::vector<QJsonObject> dac = Log("dac");
    ASSERT_EQ(dac.size(), 4u);
    const int codes[] = {0x800, 0x800, 2548, 48};
    // Every frame carries both ranges and the voltage, so the first command, which changes ig,
    // still sends the starting id of 2. The second command brings id to 0.
    const int ids[] = {2, 0, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Int(dac[i], "code"), codes[i]);
        EXPECT_EQ(Int(dac[i], "ig"), 0);
        EXPECT_EQ(Int(dac[i], "id"), ids[i]);
    }
    EXPECT_EQ(dac[2].value(QStringLiteral("volts")).toDouble(), 1.25);
    EXPECT_EQ(dac[3].value(QStringLiteral("volts")).toDouble(), -5.0);

    StopCommandPump();
    delete gWindows.Main.data();
}

// Runs the exerciser by clicking its own buttons, then compares the latched words one by one with
// a sweep table built separately here.
TEST_P(BothFaces, TheExerciserStreamsEverySampleOfAPass) {
    OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    gGate.DdeMode = DdeNoWait;
    auto main = std::make_unique<QLXBoxF>();
    // StartCommandPump() is not called here, so the test itself points the window registry and the
    // pump at this main window.
    gWindows.Main = main.get();
    gPump.PumpWindow = main.get();
    auto exerciser = std::make_unique<QLXTestF>();
    ClearLog();

    // The run pumps events once per pass; the first pump stops it after one pass.
    QTimer::singleShot(0, exerciser.get(), [&] { exerciser->StopBtn->click(); });
    // The click runs the whole pass before it returns. The stop must therefore be queued
    // beforehand, since no statement after this one could end the run.
    exerciser->StartBtn->click();

    const SweepTable square = BuildSweepTable(0);
    const std::vector<QJsonObject> dac = Log("dac");
    // Words beyond one pass are allowed; the loop compares the first SweepLength of them, in
    // order.
    ASSERT_GE(dac.size(), static_cast<std::size_t>(SweepLength));
    for (int k = 0; k < SweepLength; ++k) {
        // One code step is 0.0025 V and 2048 is zero volts: 1.25 V gives 500 + 2048 = 2548. The
        // mask keeps 12 bits, so a result of 4096 would wrap to 0.
        const int expected =
            static_cast<int>(std::nearbyint(square[static_cast<std::size_t>(k)] / 0.0025 + 2048)) & 0xFFF;
        ASSERT_EQ(Int(dac[static_cast<std::size_t>(k)], "code"), expected) << k;
    }
    for (const QJsonObject& w : Log("write")) ASSERT_EQ(Int(w, "status"), 0);

    // The exerciser goes first, and the globals drop their pointers to the main window before it
    // is destroyed.
    exerciser.reset();
    gWindows = ProgramWindows{};
    gPump = PumpState{};
    main.reset();
}

// Follows one link through a good send, a pulled cable, a failed reopening and a recovery, with
// the driver bound all the while.
TEST_P(BothFaces, APulledCableFailsTheSendAtOnceAndInitializeFindsTheBoxAgain) {
    OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    EXPECT_EQ(SendFrame(2, 2, 0.0), 0);

    Control("unplugged");
    QElapsedTimer clock;
    clock.start();
    EXPECT_NE(SendFrame(0, 0, 1.25), 0);
    EXPECT_NE(gLink.LastStatus, 0);
    // A queue that never empties holds a send for 2000 ms or more, so a result within a second
    // shows that the drain wait was skipped.
    EXPECT_LT(clock.elapsed(), 1000);  // no drain wait on a box that is gone
    // A failed send leaves the handle in place; it is OpenDeviceLink() that closes the old one
    // before it tries again.
    EXPECT_NE(gLink.Handle, nullptr);

    // "Initialize USB Devices" while it is still out: closed, and nothing opens.
    OpenDeviceLink();
    EXPECT_EQ(gLink.Handle, nullptr);
    // 2 is the D2XX status for a device that was not found, and both faces must report it.
    EXPECT_EQ(gLink.LastStatus, 2);

    Control("");
    OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 0);
    ClearLog();
    EXPECT_EQ(SendFrame(0, 0, 1.25), 0);
    const std::vector<QJsonObject> dac = Log("dac");
    ASSERT_EQ(dac.size(), 1u);
    EXPECT_EQ(Int(dac[0], "code"), 2548);
}

TEST_P(BothFaces, TheReportBeginsWithTheDriverAndListsTheBoxes) {
    // Entries are separated by semicolons and hold serial, description and ID, the last two
    // optional. OTHER1 has an ID the report does not support: it counts among the 3 detected but
    // gets no block.
    setenv("QLXSIM_DEVICES", "Box A;OTHER1|Some FT2232|04036014;Box B|Second box|04036010", 1);
    const std::string driver = DriverLine().toStdString();
    EXPECT_EQ(driver, GetParam() == UsbDriver::Libftdi ? "Driver: libftdi1 1.5\r\n" : "Driver: libftd2xx 1.00.00\r\n");
    const std::string r = DeviceReportText().toStdString();
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // report begins with the text.
    EXPECT_EQ(r.rfind(" Number of FTDI devices detected: 3\r\n Supported devices follow:\r\n\r\n  Dev #1\r\n", 0), 0u)
        << r;
    EXPECT_NE(r.find("    SerialNumber = Box A\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("    SerialNumber = Box B\r\n    Description  = Second box\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("OTHER1"), std::string::npos) << r;
    EXPECT_EQ(r.find("Error"), std::string::npos) << r;
}

// The suffix names each run after its driver, so a failure shows which face broke.
INSTANTIATE_TEST_SUITE_P(Driver, BothFaces, ::testing::Values(UsbDriver::D2xx, UsbDriver::Libftdi),
                         [](const auto& testCase) { return UsbDriverName(testCase.param).toStdString(); });

// A type of its own gives these tests their own parameter list, so they do not run on the vendor
// face.
class LibftdiFace : public BothFaces {};

// The three boxes share one description, so only the serial number and the location can tell them
// apart.
TEST_P(LibftdiFace, ThreeBoxesAreToldApartBySerialAndLocation) {
    setenv("QLXSIM_DEVICES", "QLX-0001|QLXBox Control;QLX-0002|QLXBox Control;QLX-0003|QLXBox Control", 1);
    const std::string r = DeviceReportText().toStdString();
    for (const char* block :
         {"  Dev #1\r\n    Flags        = 0\r\n    Type         = 5\r\n    ID           = 0x04036001\r\n"
          "    LocId        = 0x01010000\r\n    SerialNumber = QLX-0001\r\n",
          "  Dev #2\r\n    Flags        = 0\r\n    Type         = 5\r\n    ID           = 0x04036001\r\n"
          "    LocId        = 0x01020000\r\n    SerialNumber = QLX-0002\r\n",
          "  Dev #3\r\n    Flags        = 0\r\n    Type         = 5\r\n    ID           = 0x04036001\r\n"
          "    LocId        = 0x01030000\r\n    SerialNumber = QLX-0003\r\n"})
        EXPECT_NE(r.find(block), std::string::npos) << block << "\n" << r;

    // Each serial opens its own box, which the report then flags as open.
    const char* serials[] = {"QLX-0002", "QLX-0003", "QLX-0001"};
    // Zero-based places in QLXSIM_DEVICES, while the report counts from one: QLX-0002 is index 1,
    // Dev #2 and LocId 0x01020000.
    const int indexes[] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(serials[i]);
        // The sizes asserted below count this round's entries alone.
        ClearLog();
        gLink.SerialNumber = QString::fromLatin1(serials[i]);
        OpenDeviceLink();
        ASSERT_NE(gLink.Handle, nullptr);
        EXPECT_EQ(gLink.LastStatus, 0);
        const std::vector<QJsonObject> open = Log("open");
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(Int(open[0], "index"), indexes[i]);
        EXPECT_EQ(SendFrame(1, 1, 0.5), 0);
        EXPECT_EQ(Log("write").size(), 1u);
        const std::string listed = DeviceReportText().toStdString();
        const std::string mine = std::string(
                                     "    Flags        = 1\r\n    Type         = 5\r\n    ID           = 0x04036001\r\n"
                                     "    LocId        = 0x010") +
                                 std::to_string(indexes[i] + 1) + "0000\r\n";
        EXPECT_NE(listed.find(mine), std::string::npos) << listed;
        // Each round must leave the link closed, or the next round's report would show two states
        // mixed and gLink would still hold this handle.
        CloseDeviceLink();
    }

    gLink.SerialNumber = QStringLiteral("QLX-0004");
    OpenDeviceLink();
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_EQ(gLink.LastStatus, 2);

    // A port number opens that device index, as with the vendor library.
    ClearLog();
    // The serial is still QLX-0004, which matches no box, so a successful opening shows that the
    // port number takes precedence. It is zero-based: 2 opens the third box.
    gLink.PortNumber = 2;
    OpenDeviceLink();
    ASSERT_NE(gLink.Handle, nullptr);
    ASSERT_EQ(Log("open").size(), 1u);
    EXPECT_EQ(Int(Log("open")[0], "index"), 2);
}

// A box that may not be opened is still listed, with blank texts and an error line, rather than
// left out of the report.
TEST_P(LibftdiFace, DeniedAccessIsNamedInTheReportAndTheBoxStaysClosed) {
    Control("denied");
    const std::string r = DeviceReportText().toStdString();
    EXPECT_NE(r.find("    SerialNumber = \r\n    Description  = \r\n    Handle       = 0\r\n"
                     "    Error        = libusb_open() failed (access denied: install the udev rule)\r\n"),
              std::string::npos)
        << r;
    OpenDeviceLink();
    EXPECT_EQ(gLink.Handle, nullptr);
    EXPECT_NE(gLink.LastStatus, 0);
    EXPECT_NE(DriverLastError().indexOf(QStringLiteral("access denied: install the udev rule")), -1);
    EXPECT_TRUE(Log("open").empty());

    Control("");
    OpenDeviceLink();
    // Once access is granted the same binding opens the box; no error from the refused attempt may
    // linger in the report.
    EXPECT_NE(gLink.Handle, nullptr);
    EXPECT_EQ(DeviceReportText().toStdString().find("Error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Driver, LibftdiFace, ::testing::Values(UsbDriver::Libftdi),
                         [](const auto& testCase) { return UsbDriverName(testCase.param).toStdString(); });

// The vendor library is missing: Auto takes libftdi1, and without either nothing binds.
class WithoutVendorLibrary final : public platform::SharedLibraryLoader {
public:
    WithoutVendorLibrary() { platform::SetLibraryLoader(this); }
    ~WithoutVendorLibrary() override {
        platform::SetLibraryLoader(nullptr);
        InstallD2xxCalls(nullptr);
    }
    // Records the name before deciding, so refused libraries appear in tried as well. Names that
    // are not refused go to the system loader.
    platform::LoadedLibrary load(const QString& fileName) override {
        tried.push_back(fileName);
        if (fileName == D2xxLibraryName() || (noLibftdi && fileName == QStringLiteral("libftdi1.so.2")))
            return {platform::LoadOutcome::NotFound, nullptr, QStringLiteral("scripted")};
        return platform::SystemLibraryLoader().load(fileName);
    }
    // Handles given out by load() belong to the system loader, so lookups and unloading must go
    // back to it.
    void* symbol(void* handle, const char* name) override {
        return platform::SystemLibraryLoader().symbol(handle, name);
    }
    void unload(void* handle) override { platform::SystemLibraryLoader().unload(handle); }

    std::vector<QString> tried;
    bool noLibftdi = false;
};

// Each block has its own loader and drops the bound table first, because a driver already bound
// would hide the search.
TEST(AutoDriver, TakesLibftdiWhenTheVendorLibraryDoesNotLoad) {
    SetUsbDriver(UsbDriver::Auto);
    {
        WithoutVendorLibrary loader;
        InstallD2xxCalls(nullptr);
        EXPECT_EQ(DriverInUse(), QStringLiteral("libftdi1 1.5"));
        EXPECT_EQ(loader.tried,
                  (std::vector<QString>{QStringLiteral("libftd2xx.so"), QStringLiteral("libftdi1.so.2")}));
    }
    {
        WithoutVendorLibrary loader;
        // Must be set before DriverInUse(), which makes the binding attempt.
        loader.noLibftdi = true;
        InstallD2xxCalls(nullptr);
        EXPECT_EQ(DriverInUse(), QStringLiteral("none"));
        try {
            D2xx();
            ADD_FAILURE() << "bound without a library";
        } catch (const RunTimeError& e) {
            EXPECT_EQ(e.Number, 53);
            EXPECT_TRUE(e.Description.contains(QStringLiteral("libftdi1.so.2")));
        }
        gLink = {};
        gLink.SerialNumber = QStringLiteral("QLXBox Control");
        // With no library at all the opening throws, whereas a missing device merely sets
        // LastStatus to 2. The report below does not throw and shows zero devices.
        EXPECT_THROW(OpenDeviceLink(), RunTimeError);
        EXPECT_EQ(DeviceReportText().toStdString(),
                  " Number of FTDI devices detected: 0\r\n Supported devices follow:\r\n");
    }
    // With both on the search path, Auto takes the vendor's.
    InstallD2xxCalls(nullptr);
    // Nine characters cover "libftd2xx" and leave out the version; the libftdi1 name already
    // differs within them.
    EXPECT_EQ(DriverInUse().left(9), QStringLiteral("libftd2xx"));
}

}  // namespace
