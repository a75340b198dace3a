// Start-up and the program's identity, against the recording D2XX fake.
#include "platform/desktop/ExecutablePath.h"
#include "platform/endpoint/EndpointServer.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/commands/DdeEndpoint.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/shell/EXITM.h"
#include "qlxbox/shell/QLXBoxM.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/support/FakeD2xx.h"
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>

namespace qlxbox::shell {

using commands::gPump;
using commands::StopCommandPump;
using commands::StopDdeEndpoint;
using config::WindowRow;
using core::gGate;
using core::gIdentity;
using core::gLink;
using core::gSettings;
using windows::gWindows;
using windows::HelpHomeUrl;
using windows::ProgramWindowTable;

namespace {

// One executable path with the folder and name it must split into. The folder keeps its closing
// slash, and either part may be empty.
struct IdentityCase {
    const char* path;
    const char* folder;
    const char* name;
};

class ResolveIdentity : public ::testing::TestWithParam<IdentityCase> {};

// ResolveAppIdentityFrom returns nothing; it leaves both parts in the global gIdentity, which is
// where they are read back.
TEST_P(ResolveIdentity, SplitsFolderNameAndLastExtension) {
    ResolveAppIdentityFrom(QString::fromUtf8(GetParam().path));
    EXPECT_EQ(gIdentity.AppFolder, QString::fromUtf8(GetParam().folder));
    EXPECT_EQ(gIdentity.AppName, QString::fromUtf8(GetParam().name));
}

// The rows fix where the cuts fall. Only the last extension goes, so bench.tool.exe leaves
// bench.tool; a dot in a folder name, as in /opt/lab.v2/Bench, does not count; a path without a
// slash gives an empty folder; and "/" is all folder with an empty name.
INSTANTIATE_TEST_SUITE_P(Paths, ResolveIdentity,
                         ::testing::Values(IdentityCase{"/lab/QLXBox", "/lab/", "QLXBox"},
                                           IdentityCase{"/lab/QLXBox.exe", "/lab/", "QLXBox"},
                                           IdentityCase{"/lab/bench.tool.exe", "/lab/", "bench.tool"},
                                           IdentityCase{"/opt/lab.v2/Bench", "/opt/lab.v2/", "Bench"},
                                           IdentityCase{"QLXBox.exe", "", "QLXBox"}, IdentityCase{"/", "/", ""}));

// Thrown where the program would end its process, so that a test can catch the exit code and the
// test run goes on.
struct ProgramEnded {
    int code;
};

// Runs start-up in-process from a private program folder, with the fake library and
// scripted message boxes; tears every window and record down again afterwards.
class StartUp : public ::testing::Test {
protected:
    // The folders and overrides must be in place before StartProgram, which each test calls itself
    // after adding its own configuration file or fake status. A failed ASSERT here skips the test
    // body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("lab/QLXBoxCfg")));
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("run")));
        // Owner-only access is what the XDG convention asks of a runtime folder.
        QFile::setPermissions(dir_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir_.filePath("run").toUtf8());
        platform::SetExecutablePathOverride(dir_.filePath("lab/QLXBox"));
        // The exception unwinds out of StartProgram at the point of the exit, so nothing after
        // that point runs.
        SetEndProgramHandler([](int code) { throw ProgramEnded{code}; });
    }

    // The pump and the endpoint stop while the windows still exist, since gPump can hold a pointer
    // to the main window. The global records are reset afterwards because all tests of one process
    // share them.
    void TearDown() override {
        StopCommandPump();
        StopDdeEndpoint();
        // Built() gives null for a window that was not built, and deleting null does nothing, so
        // the loop needs no test of its own.
        for (const WindowRow& row : ProgramWindowTable()) delete row.Built();
        gWindows = {};
        gSettings = {};
        gGate = {};
        gLink = {};
        gPump = {};
        HelpHomeUrl.clear();
        SetEndProgramHandler(nullptr);
        platform::SetExecutablePathOverride({});
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }

    // Declared first and so destroyed last: the folder outlives the fake library and the message
    // boxes.
    QTemporaryDir dir_;
    QByteArray savedRuntime_;
    testsupport::FakeD2xx fake_;
    testsupport::ScriptedMessageBoxes boxes_;
};

// Reads the twelve-bit converter word back from a frame. The data bit 0x20 is taken from the odd
// bytes 3 to 25, most significant bit first; 1.25 V gives 100111110100, which is 2548. The caller
// must pass at least 26 bytes.
int ConverterCode(const std::vector<std::uint8_t>& frame) {
    int code = 0;
    for (std::size_t byte = 3; byte <= 25; byte += 2) code = (code << 1) | ((frame[byte] & 0x20) ? 1 : 0);
    return code;
}

TEST_F(StartUp, SendsOneFrameForEachSettingAndOneForEachChangeEventItRaises) {
    StartProgram();
    // Defaults select range index 0, where the window's design has index 2: the two
    // option changes submit commands of their own, which the pump applies while start-up
    // waits. The voltage stays at 0, so its scroll bar raises no change.
    const auto writes = fake_.writes();
    // Three settings give three frames and the two range changes give two more.
    ASSERT_EQ(writes.size(), 5u);
    for (const auto& frame : writes) {
        ASSERT_EQ(frame.size(), 27u);
        // A range index i travels as 3 - i in two bits, Ig in the low pair and Id in the next, so
        // index 0 twice gives 3 + 12 = 0x0F.
        EXPECT_EQ(frame[0] & 0x0F, 0x0F) << "both ranges at index 0";
        // 2048 is the middle of the scale and stands for 0 V.
        EXPECT_EQ(ConverterCode(frame), 2048);
    }
    ASSERT_TRUE(gWindows.Main);
    EXPECT_TRUE(gWindows.Main->isVisible());
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(StartUp, OpensByTheDefaultSerialNumberWithoutAConfigurationFile) {
    StartProgram();
    ASSERT_GE(fake_.count("OpenEx"), 1);
    const auto it = std::find_if(fake_.calls.begin(), fake_.calls.end(),
                                 [](const testsupport::FakeCall& c) { return c.op == "OpenEx"; });
    EXPECT_EQ(it->text, "QLXBox Control");
    // Flag 1 tells OpenEx to read the text as a serial number.
    EXPECT_EQ(it->args.at(0), 1);
    EXPECT_EQ(fake_.count("Open"), 0);
}

TEST_F(StartUp, TellsOfAMissingInterfaceBeforeTheWindowShows) {
    fake_.status["OpenEx"] = d2xx::FT_DEVICE_NOT_FOUND;
    // Starts as true so that the check below also fails if no message box ever opens and the hook
    // never runs.
    bool windowVisibleDuringMessage = true;
    boxes_.whileOpen([&] { windowVisibleDuringMessage = gWindows.Main && gWindows.Main->isVisible(); });
    boxes_.answer(platform::MsgAnswer::Ok);
    StartProgram();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "QLXBox Interface Not Found");
    EXPECT_EQ(boxes_.shown[0].title, "QLXBox");
    EXPECT_EQ(boxes_.shown[0].icon, platform::MsgIcon::Information);
    EXPECT_EQ(boxes_.shown[0].buttons, platform::MsgButtons::Ok);
    EXPECT_FALSE(windowVisibleDuringMessage);
    EXPECT_TRUE(gWindows.Main->isVisible());
    EXPECT_TRUE(fake_.writes().empty()) << "nothing is written without a device";
}

TEST_F(StartUp, AppliesTheStoredSettings) {
    QFile cfg(dir_.filePath("lab/QLXBoxCfg/QLXBox.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("[QLXBOX]\r\nIgRange = 1\r\nIdRange = 2\r\nVdVolts = 1.25\r\n[USB]\r\nUSB_PORT_NUMBER = 2\r\n");
    cfg.close();
    StartProgram();
    // A port number in the file switches the opening from the serial number to the device index,
    // so Open is called and OpenEx is not.
    EXPECT_EQ(fake_.count("OpenEx"), 0);
    ASSERT_EQ(fake_.count("Open"), 1);
    const auto writes = fake_.writes();
    ASSERT_FALSE(writes.empty());
    // Only the last frame is sure to carry all three settings. Ig index 1 gives 3 - 1 = 2, and Id
    // index 2 gives 3 - 2 = 1, shifted to 4.
    EXPECT_EQ(writes.back()[0] & 0x0F, 0x02 | 0x04);
    // One step is 0.0025 V, so 1.25 V is 500 steps above 2048.
    EXPECT_EQ(ConverterCode(writes.back()), 2548);
    EXPECT_TRUE(gWindows.Main->IgRange[1]->isChecked());
    EXPECT_EQ(gWindows.Main->VdVolts->text(), "1.25");
}

// Start-up builds the parameter window and the windows the file shows; every other
// companion is built on first use, and the device report it shows is the start-up scan.
TEST_F(StartUp, BuildsOnlyTheWindowsTheFileShowsAndTheReportWaitsForItsWindow) {
    QFile cfg(dir_.filePath("lab/QLXBoxCfg/QLXBox.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    // The first number of a row says whether the window is shown: the exerciser has 1, while help
    // has 0 and must stay unbuilt despite its stored place.
    cfg.write("[WINDOWS]\r\nQLXTestF = 1, 390, 45\r\nHelpF = 0, 810, 165, 4470, 9330\r\n");
    cfg.close();
    StartProgram();
    for (const WindowRow& row : ProgramWindowTable()) {
        const bool shown = row.Built() == gWindows.Main.data() || row.Built() == gWindows.Test.data();
        EXPECT_EQ(row.Built() != nullptr, shown) << row.Name;
    }
    ASSERT_TRUE(gWindows.Test);
    EXPECT_TRUE(gWindows.Test->isVisible());

    // The menu action is the first use of the report window, so it is built here and must fill
    // itself from the scan made during start-up.
    gWindows.Main->Menu_Scanned_Device_Information->trigger();
    auto* report = gWindows.DevInfo ? gWindows.DevInfo->findChild<QPlainTextEdit*>() : nullptr;
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(gWindows.DevInfo->isVisible());
    EXPECT_TRUE(report->toPlainText().contains(QStringLiteral(" Number of FTDI devices detected: 0\n")))
        << report->toPlainText().toStdString();
}

TEST_F(StartUp, ASecondStartRaisesTheRunningInstanceAndEndsUntouched) {
    int activations = 0;
    // Plays the instance already running, under the names a real one would listen on; the second
    // callback counts requests to come forward.
    platform::EndpointServer running([](const QString&) {}, [&] { ++activations; });
    ASSERT_TRUE(running.listen("QLXBox", "QLXBoxF"));
    try {
        StartProgram();
        // Reached only if StartProgram returns, which means the exit handler was not called.
        FAIL() << "the second start went on";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.code, 0);
    }
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(fake_.calls.empty()) << "the device is never touched";
    EXPECT_FALSE(gWindows.Main) << "no window is loaded";
}

}  // namespace
}  // namespace qlxbox::shell
