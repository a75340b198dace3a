// The configuration file against real files: what each line does to the settings and
// the windows, the exact text written, and what a failed save shows and keeps.
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/config/ConfigPlace.h"

#include <QStringList>
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowFrame.h"
#include "platform/files/AtomicFile.h"
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/MeterSettings.h"
#include "qlxbox/core/ProtectM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/SweepSetup.h"
#include "qlxbox/link/FT_D2XXM.h"
#include "qlxbox/link/USBPortM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/support/CommLogFixture.h"
#include "tests/support/FakeD2xx.h"
#include "tests/support/ScriptedMessageBoxes.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::config;
using namespace qlxbox::windows;

namespace {

// The exact text that a save writes, line for line, so it serves both as input and as the expected
// output of the round trip test. A changed key, order, padding or number form in the writer has to
// be changed here too. The window places are multiples of 15 twips, which is one pixel at 96
// pixels per inch, so no fraction of a pixel is lost on the way to the screen and back.
const char kExample[] =
    "[WINDOWS]\r\n"
    "|------| = Visible, Top, Left [, Height, Width]\r\n"
    "QLXBoxF = 1, 1875, 1050\r\n"
    "QLXTestF = 0, 390, 45\r\n"
    "HelpF = 1, 810, 165, 4470, 9330\r\n"
    "MonitorF = 0\r\n"
    "\r\n"
    "[QLXBOX]\r\n"
    "IgRange = 2\r\n"
    "IdRange = 1\r\n"
    "VdVolts = -1.250\r\n"
    "DacZero = 3\r\n"
    "VdLimit = 1.500\r\n"
    "VdSlew = 0.050\r\n"
    "\r\n"
    "[USB]\r\n"
    "USB_PORT_NUMBER   = 0\r\n"
    "USB_SERIAL_NUMBER = QLXBox Control\r\n"
    "USB_DRIVER        = auto\r\n"
    "\r\n"
    "[ADVISOR]\r\n"
    "DDE_Mode = 0\r\n"
    "Communication_Log = 0\r\n"
    "\r\n"
    "[METERS]\r\n"
    "Id_Meter       = TCPIP::127.0.0.1::5025::SOCKET\r\n"
    "Ig_Meter       = \r\n"
    "Read_Command   = MEAS:VOLT:DC?\r\n"
    "Setup_Commands = CONF:VOLT:DC 10; TRIG:SOUR IMM\r\n"
    "Timeout_ms     = 2000\r\n"
    "Full_Scale     = 10.000\r\n"
    "Settle_ms      = 20\r\n"
    "Average        = 4\r\n"
    "Autorange      = 0\r\n"
    "\r\n"
    "[SWEEP]\r\n"
    "Vd_Start = 0.000\r\n"
    "Vd_Stop = 1.000\r\n"
    "Vd_Step = 0.100\r\n"
    "There_And_Back = 0\r\n"
    "Settle_ms = 50\r\n"
    "Average = 1\r\n"
    "Autorange = 1\r\n"
    "Outer_Address = \r\n"
    "Outer_Command = VOLT {value}\r\n"
    "Outer_Values = \r\n"
    "Outer_Start = \r\n"
    "Outer_End = \r\n"
    "Plot_Log = 0\r\n"
    "Plot_Ig = 0\r\n"
    "\r\n";

// Expected frames go through the same twips conversion as the screen in use, so the tests do not
// depend on one resolution. At 15 twips a pixel, Py(600) is 40.
int Py(double twips) { return platform::TwipsToPixelsY(twips); }
int Px(double twips) { return platform::TwipsToPixelsX(twips); }

// Gives every test a temporary program folder, default settings and three windows registered in
// gWindows. The code under test works on process-wide globals, so they are reset both before and
// after each test; otherwise the outcome would depend on the order in which the tests run.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The trailing slash is part of the value: the folder name is joined straight onto
        // AppFolder, so "/opt/lab/" gives "/opt/lab/bench.toolCfg".
        gIdentity.AppFolder = dir.path() + QLatin1Char('/');
        gIdentity.AppName = QStringLiteral("QLXBox");
        // This folder must exist for path() to be the file in use. When it is missing, a save
        // turns to the folder under XDG_CONFIG_HOME instead, as the test with both folders missing
        // shows.
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("QLXBoxCfg")));
        // The user's own configuration folder is never this computer's real one.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/user-config")));
        ResetState();
        main = std::make_unique<QLXBoxF>();
        // Plain widgets are enough for the two companion windows, because the configuration code
        // reaches them through gWindows and needs just their frame and visibility. The main window
        // is the real class, since tests read the check marks of its menu.
        test = std::make_unique<QWidget>();
        help = std::make_unique<QWidget>();
        test->resize(241, 201);
        help->resize(400, 300);
        gWindows.Main = main.get();
        gWindows.Test = test.get();
        gWindows.Help = help.get();
    }
    void TearDown() override {
        // The table is emptied here, while the widgets still exist; the fixture's members are
        // destroyed only after TearDown, so gWindows is not left naming windows that are gone.
        gWindows = ProgramWindows{};
        gIdentity = AppIdentity{};
        qunsetenv("XDG_CONFIG_HOME");
        ResetState();
    }
    // Static and separate from SetUp so that table tests can call it between cases: a load changes
    // just what its lines name, and values from the previous case would otherwise remain. It does
    // not touch the communication log or the windows, so tests that change those put them back
    // themselves.
    static void ResetState() {
        gSettings = InstrumentSettings{};
        gSweepSetup = SweepSetup{};
        gMeterSettings = MeterSettings{};
        gProtection = Protection{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        SetUsbDriver(UsbDriver::Auto);
    }

    QString path() const { return dir.path() + QStringLiteral("/QLXBoxCfg/QLXBox.cfg"); }
    // A failed ASSERT returns from this function alone. The caller carries on, so after a failure
    // here the later messages of the same test may be mere consequences.
    void writeFile(const QByteArray& bytes) const {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A file that cannot be opened reads as empty, so a save that wrote nothing shows up as a
    // failed text comparison in the caller.
    QByteArray readFile() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void load(const QByteArray& bytes) {
        writeFile(bytes);
        LoadConfiguration();
    }
    // A window shown at a known frame place, so a field that is not applied shows.
    static void place(QWidget& w, QPoint frameTopLeft) {
        // The window has to be shown and its events handled before it is moved, because the frame
        // around it is known only after that. The last two fields of the place stay empty, so the
        // size is left as it was.
        w.show();
        QApplication::processEvents();
        platform::PlaceFrame(w, {frameTopLeft.x(), frameTopLeft.y(), {}, {}});
        QApplication::processEvents();
    }

    // Declared before the windows, so it is destroyed after them: members go in reverse order, and
    // the folder is removed last.
    QTemporaryDir dir;
    std::unique_ptr<QLXBoxF> main;
    std::unique_ptr<QWidget> test;
    std::unique_ptr<QWidget> help;
};

// The dot in the name checks that it is used whole and not cut as if ".tool" were a file
// extension. The folder is made first because ConfigurationPath depends on which folder exists,
// while PortableConfigurationPath is built from the identity alone and answers for a folder that
// need not be there.
TEST_F(ConfigTest, PathIsBesideTheExecutableInTheProgramsFolder) {
    gIdentity.AppName = QStringLiteral("bench.tool");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bench.toolCfg")));
    EXPECT_EQ(ConfigurationPath(), dir.path() + QStringLiteral("/bench.toolCfg/bench.tool.cfg"));
    gIdentity.AppFolder = QStringLiteral("/opt/lab/");
    EXPECT_EQ(PortableConfigurationPath(), QStringLiteral("/opt/lab/bench.toolCfg/bench.tool.cfg"));
}

TEST_F(ConfigTest, SettingsLinesReadByTheirRules) {
    struct Case {
        // The value is fetched through a function rather than a member pointer, because the ranges
        // are integers and the volts are doubles; both come back as double for a single
        // comparison.
        const char* line;
        std::function<double()> value;
        double expected;
    };
    const auto ig = [] { return gSettings.IgRange; };
    const auto id = [] { return gSettings.IdRange; };
    const auto vd = [] { return gSettings.VdVolts; };
    const auto dz = [] { return gSettings.DacZero; };
    // Ranges round halves to the even number (0.5 gives 0, 1.5 gives 2), and a number outside 0 to
    // 2 becomes 2, even -1. Volts beyond 5 either way and a DacZero beyond 10 become 0 instead of
    // the nearest limit, while the limits themselves are taken. Blanks around the key and inside
    // the number are skipped, but a tab before the key makes the line unknown. "IGRANGES" still
    // sets IgRange, because a key is matched by its first letters.
    const Case cases[] = {
        {"IgRange = 3", ig, 2},
        {"IgRange = -1", ig, 2},
        {"IgRange = 1.5", ig, 2},
        {"IgRange = 2.5", ig, 2},
        {"IgRange = 0.5", ig, 0},
        {"IgRange = x", ig, 0},
        {"igrange=0", ig, 0},
        {"IGRANGES = 0", ig, 0},
        {"  IgRange = 0  ", ig, 0},
        {"\tIgRange = 0", ig, 1},
        {"IdRange = 0", id, 0},
        {"IdRange = 7", id, 2},
        {"VdVolts = 5", vd, 5},
        {"VdVolts = 5.001", vd, 0},
        {"VdVolts = -5", vd, -5},
        {"VdVolts = -5.001", vd, 0},
        {"VdVolts = -1.25", vd, -1.25},
        {"VdVolts = 1 .5", vd, 1.5},
        {"DacZero = 10.5", dz, 0},
        {"DacZero = 2.5", dz, 2.5},
        {"DacZero = -10", dz, -10},
        {"DacZero = 10", dz, 10},
        {"DacZero = -10.01", dz, 0},
        // No "=": the whole line is the value text, which does not begin with a number.
        {"IgRange 0", ig, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each setting starts at 1, a result that no applied line in the table gives. An expected
        // 1 therefore means the line was ignored, as with the leading tab, and an expected 0 shows
        // that the line really was read.
        gSettings = InstrumentSettings{1, 1, 1.0, 1.0};
        load(QByteArray("[QLXBOX]\r\n") + c.line + "\r\n");
        EXPECT_DOUBLE_EQ(c.value(), c.expected);
    }
}

TEST_F(ConfigTest, HeadersSelectTheirSection) {
    struct Case {
        const char* file;
        std::int32_t igRange;
        std::int32_t idRange;
        std::int16_t port;
    };
    // A header counts if the line begins with it after blanks; words behind it do no harm, but
    // blanks inside the brackets do. With two headers on one line, [USB] wins over [WINDOWS] in
    // either order, and [ADVISOR] over [QLXBOX] behind it. Keys before the first known header are
    // dropped, a key in the wrong section is ignored, and neither an empty line nor an unknown one
    // ends a section. The last line needs no line end.
    const Case cases[] = {
        {"[qlxbox]\r\nIgRange = 1\r\n", 1, 0, 0},
        {"  [QLXBOX] any words\r\nIgRange = 1\r\n", 1, 0, 0},
        {"[ QLXBOX ]\r\nIgRange = 1\r\n[QLXBOX]\r\nIdRange = 1\r\n", 0, 1, 0},
        {"IgRange = 1\r\n[QLXBOX]\r\nIdRange = 1\r\n", 0, 1, 0},
        {"[WINDOWS][USB]\r\nUSB_PORT_NUMBER = 7\r\nIgRange = 1\r\n", 0, 0, 7},
        {"[USB][WINDOWS]\r\nUSB_PORT_NUMBER = 7\r\n", 0, 0, 7},
        {"[ADVISOR][QLXBOX]\r\nIgRange = 1\r\n", 0, 0, 0},
        {"[QLXBOX]\r\nIgRange = 1\r\n[USB]\r\nIdRange = 1\r\n[QLXBOX]\r\nIgRange = 2\r\n", 2, 0, 0},
        {"[QLXBOX]\r\n\r\n|------| = 1\r\nIgRange = 1", 1, 0, 0},
        {"[QLXBOX]\rIgRange = 1\rIdRange = 2\r", 1, 2, 0},
        {"[QLXBOX]\r\r\nIgRange = 1\r\n", 1, 0, 0},
        // A line feed alone ends a line too.
        {"[QLXBOX]\nIgRange = 1\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ResetState();
        load(c.file);
        EXPECT_EQ(gSettings.IgRange, c.igRange);
        EXPECT_EQ(gSettings.IdRange, c.idRange);
        EXPECT_EQ(gLink.PortNumber, c.port);
    }
}

TEST_F(ConfigTest, UsbAndAdvisorLines) {
    struct Case {
        const char* file;
        std::int16_t port;
        const char* serial;
        std::int32_t ddeMode;
    };
    // The starting port 3 and serial "old" in the expected columns mean "not touched". Any
    // DDE_Mode other than 0 counts as 1, so -4 gives 1, and the last of two lines wins. The serial
    // loses its outer blanks but keeps an inner "=" and tab. 32767.5 rounds to 32768, one more
    // than 16 bits hold, so it stops the reading just as 40000 does; 3e9 does the same for the 32
    // bits of DDE_Mode.
    const Case cases[] = {
        {"[USB]\r\nUSB_PORT_NUMBER   = -32768\r\n", -32768, "old", 0},
        {"[USB]\r\nusb_port_number = 32767\r\n", 32767, "old", 0},
        {"[USB]\r\nUSB_SERIAL_NUMBER =\r\n", 3, "", 0},
        {"[USB]\r\nUSB_SERIAL_NUMBER =   Box 2 = A\tB  \r\n", 3, "Box 2 = A\tB", 0},
        {"[ADVISOR]\r\nDDE_Mode = 1\r\n", 3, "old", 1},
        {"[ADVISOR]\r\ndde_mode = -4\r\n", 3, "old", 1},
        {"[ADVISOR]\r\nDDE_Mode = 1\r\nDDE_Mode = 0\r\n", 3, "old", 0},
        // Too large for 16 bits: reading stops there, later lines are not applied.
        {"[USB]\r\nUSB_SERIAL_NUMBER = A\r\nUSB_PORT_NUMBER = 40000\r\nUSB_SERIAL_NUMBER = B\r\n"
         "[ADVISOR]\r\nDDE_Mode = 1\r\n",
         3, "A", 0},
        {"[USB]\r\nUSB_PORT_NUMBER = 32767.5\r\n[ADVISOR]\r\nDDE_Mode = 1\r\n", 3, "old", 0},
        {"[ADVISOR]\r\nDDE_Mode = 3e9\r\n[USB]\r\nUSB_PORT_NUMBER = 5\r\n", 3, "old", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ResetState();
        // ResetState assigns to gGate directly, which moves no menu mark, so the mode is also set
        // through its own function before the marks are compared below.
        SetDdeMode(DdeWait);
        gLink.PortNumber = 3;
        gLink.SerialNumber = QStringLiteral("old");
        load(c.file);
        EXPECT_EQ(gLink.PortNumber, c.port);
        EXPECT_EQ(gLink.SerialNumber, QString::fromLatin1(c.serial));
        EXPECT_EQ(gGate.DdeMode, c.ddeMode);
        EXPECT_EQ(main->Menu_Configure_DDE_Wait->isChecked(), c.ddeMode == DdeWait);
        EXPECT_EQ(main->Menu_Configure_DDE_NoWait->isChecked(), c.ddeMode == DdeNoWait);
    }
}

TEST_F(ConfigTest, CommunicationLogLineSwitchesTheLogAndItsMark) {
    testsupport::CommLogFixture log;
    struct Case {
        const char* file;
        bool logOn;
        std::int32_t ddeMode;
    };
    // Any number other than 0 switches the log on, so 2 does, while "x" reads as 0. The value 1e12
    // overflows and ends the reading, which is why the DDE_Mode line after it has no effect and
    // Wait is still expected.
    const Case cases[] = {
        {"[ADVISOR]\r\nCommunication_Log = 1\r\n", true, DdeWait},
        {"[ADVISOR]\r\ncommunication_log=2\r\n", true, DdeWait},
        {"[ADVISOR]\r\nCommunication_Log = 0\r\n", false, DdeWait},
        {"[ADVISOR]\r\nCommunication_Log = x\r\n", false, DdeWait},
        // Neither key is taken for the other.
        {"[ADVISOR]\r\nDDE_Mode = 1\r\n", false, DdeNoWait},
        {"[ADVISOR]\r\nCommunication_Log = 1\r\nDDE_Mode = 0\r\n", true, DdeWait},
        {"[ADVISOR]\r\nDDE_Mode = 1\r\nCommunication_Log = 1\r\n", true, DdeNoWait},
        {"[ADVISOR]\r\nCommunication = 1\r\nComm_Log = 1\r\n", false, DdeWait},
        // Only in its own section.
        {"[QLXBOX]\r\nCommunication_Log = 1\r\n", false, DdeWait},
        {"[ADVISOR]\r\nCommunication_Log = 1e12\r\nDDE_Mode = 1\r\n", false, DdeWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The log is not part of ResetState, so it is switched off by hand for each case. Without
        // this, a case that expects "off" would inherit the "on" of an earlier one.
        SetCommLog(false);
        SetDdeMode(DdeWait);
        load(c.file);
        EXPECT_EQ(CommLogOn(), c.logOn);
        EXPECT_EQ(main->Menu_Configure_Communication_Log->isChecked(), c.logOn);
        EXPECT_EQ(gGate.DdeMode, c.ddeMode);
    }
}

TEST_F(ConfigTest, TheWriterWritesTheLogsStateBack) {
    testsupport::CommLogFixture log;
    load(kExample);
    EXPECT_FALSE(CommLogOn());
    // The log is switched on through the menu, not by the setter, so the test covers the way from
    // the user's click to the saved line.
    main->Menu_Configure_Communication_Log->trigger();
    ASSERT_TRUE(CommLogOn());
    SaveConfiguration();
    EXPECT_TRUE(readFile().contains("[ADVISOR]\r\nDDE_Mode = 0\r\nCommunication_Log = 1\r\n\r\n[METERS]"));

    // Switched off before the file is read again, so that the "on" checked below can come only
    // from the saved line.
    SetCommLog(false);
    load(readFile());
    EXPECT_TRUE(CommLogOn());
    EXPECT_TRUE(main->Menu_Configure_Communication_Log->isChecked());
}

TEST_F(ConfigTest, TheDriverChoiceIsReadAndWrittenBack) {
    struct Case {
        const char* file;
        UsbDriver driver;
        const char* written;
    };
    // The value is compared whole and in any letter case, so "libFTDI" is taken but "ftdi" and
    // "libftdi1" are not. An unknown value is not skipped: it sets auto, so "d2xx" followed by
    // "nonsense" ends as auto and not as d2xx.
    const Case cases[] = {
        {"[USB]\r\nUSB_DRIVER = libftdi\r\n", UsbDriver::Libftdi, "libftdi"},
        {"[USB]\r\nusb_driver=D2XX\r\n", UsbDriver::D2xx, "d2xx"},
        {"[USB]\r\nUSB_DRIVER =   libFTDI  \r\n", UsbDriver::Libftdi, "libftdi"},
        {"[USB]\r\nUSB_DRIVER = auto\r\n", UsbDriver::Auto, "auto"},
        // Unknown, empty or partial values read as auto.
        {"[USB]\r\nUSB_DRIVER = ftdi\r\n", UsbDriver::Auto, "auto"},
        {"[USB]\r\nUSB_DRIVER =\r\n", UsbDriver::Auto, "auto"},
        {"[USB]\r\nUSB_DRIVER = libftdi1\r\n", UsbDriver::Auto, "auto"},
        {"[USB]\r\nUSB_DRIVER = d2xx\r\nUSB_DRIVER = nonsense\r\n", UsbDriver::Auto, "auto"},
        // Only in its own section.
        {"[ADVISOR]\r\nUSB_DRIVER = d2xx\r\n", UsbDriver::Auto, "auto"},
        // The other USB keys are not taken for it, nor it for them.
        {"[USB]\r\nUSB_DRIVER = d2xx\r\nUSB_PORT_NUMBER = 4\r\nUSB_SERIAL_NUMBER = X\r\n", UsbDriver::D2xx, "d2xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ResetState();
        SetUsbDriver(UsbDriver::Libftdi);
        SetUsbDriver(UsbDriver::Auto);
        load(c.file);
        EXPECT_EQ(UsbDriverChoice(), c.driver);
        SaveConfiguration();
        // The text searched for runs on through the empty line to the next header, so it also
        // fixes the padding of the key and its place as the last line of [USB].
        EXPECT_TRUE(readFile().contains(QByteArray("\r\nUSB_DRIVER        = ") + c.written + "\r\n\r\n[ADVISOR]"))
            << readFile().toStdString();
    }
    // The table checks just the driver, so its last file is read once more to see that the two
    // neighbouring USB keys received their own values.
    load("[USB]\r\nUSB_DRIVER = d2xx\r\nUSB_PORT_NUMBER = 4\r\nUSB_SERIAL_NUMBER = X\r\n");
    EXPECT_EQ(gLink.PortNumber, 4);
    EXPECT_EQ(gLink.SerialNumber, QStringLiteral("X"));
    ResetState();
}

TEST_F(ConfigTest, OverflowStopsReadingButKeepsEarlierLines) {
    // 1e12 does not fit the integer, and that ends the reading before the range rule applies:
    // IgRange keeps its default 0, whereas a merely too large 3 would have become 2. IdRange
    // stands before the bad line and is kept; VdVolts stands after it and is never reached.
    load("[QLXBOX]\r\nIdRange = 1\r\nIgRange = 1e12\r\nVdVolts = 2\r\n");
    EXPECT_EQ(gSettings.IdRange, 1);
    EXPECT_EQ(gSettings.IgRange, 0);
    EXPECT_EQ(gSettings.VdVolts, 0.0);
}

TEST_F(ConfigTest, SerialNumberIsReadAsLatin1Text) {
    // The literal is split after \xfc because a hex escape takes every hex digit that follows, and
    // the "f" would become part of it. In Latin-1 the bytes FC and B5 are the two special
    // characters expected below.
    load(
        "[USB]\r\nUSB_SERIAL_NUMBER = Pr\xfc"
        "f\xb5\r\n");
    EXPECT_EQ(gLink.SerialNumber, QString::fromUtf8("Prüfµ"));
}

TEST_F(ConfigTest, MissingFileChangesNothing) {
    // Values other than the defaults are set first, to show that a missing file leaves the
    // settings alone and does not reset them.
    gSettings.IgRange = 1;
    gLink.SerialNumber = QStringLiteral("keep");
    LoadConfiguration();
    EXPECT_EQ(gSettings.IgRange, 1);
    EXPECT_EQ(gLink.SerialNumber, QStringLiteral("keep"));
    EXPECT_TRUE(test->isHidden());
    EXPECT_TRUE(help->isHidden());
}

TEST_F(ConfigTest, WindowLinesPlaceTheWindowsByTheirFrame) {
    const double sw = platform::ScreenWidthTwips();
    const double sh = platform::ScreenHeightTwips();
    // Places are limited to 500 twips short of the right and bottom edges. The expected values
    // such as sh - 500 make sense only on a screen clearly larger than that.
    ASSERT_GT(sw, 1000);
    ASSERT_GT(sh, 1000);
    const QPoint start(100, 90);

    struct Case {
        const char* line;
        bool shownBefore;
        bool shownAfter;
        QRect frameAfter;  // width or height 0: that size unchanged
    };
    // The frame's size is measured once at the widget size that every case starts with, since the
    // borders depend on the window system. Cases that give no size expect exactly this one.
    const QSize helpFrame = [&] {
        place(*help, start);
        return platform::FrameRect(*help).size();
    }();
    help->hide();
    const auto helpAt = [&](int x, int y) { return QRect(QPoint(x, y), helpFrame); };
    // The file's order is visible, top, left, height, width, while QRect takes x, y, width,
    // height, hence the swapped arguments. Blanks separate fields as commas do, and empty fields
    // do not count, so "1,,200" sets the top to 200. Sizes below 500 twips become 500. Without
    // "=", the key itself is the first field and reads as 0: "HelpF 1 2" hides the window and puts
    // it at top 1, left 2. With no field at all nothing changes, and 0.4 rounds to 0, which hides.
    const Case cases[] = {
        {"HelpF = 1,,200", false, true, helpAt(start.x(), Py(200))},
        {"HelpF = 1 200 300 100 100", false, true, QRect(Px(300), Py(200), Px(500), Py(500))},
        {"HelpF = 1, 810, 165, 4470, 9330", false, true, QRect(Px(165), Py(810), Px(9330), Py(4470))},
        // Empty fields vanish: 1500 is the visible field, 600 the top.
        {"HelpF = , , 1500 , 600", false, true, helpAt(start.x(), Py(600))},
        {"HelpF 1 2", true, false, helpAt(Px(2), Py(1))},
        {"HelpF =", true, true, helpAt(start.x(), start.y())},
        {"HelpF = 1, 99999, -5", false, true, helpAt(0, Py(sh - 500))},
        {"HelpF = 0.4, 0, 0, 0, 0", true, false, QRect(0, 0, Px(500), Py(500))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        help->resize(400, 300);
        place(*help, start);
        // The window is placed first and hidden afterwards, because placing shows it. Starting
        // from the opposite visibility proves that the line, and not the previous state, decided
        // the outcome.
        if (!c.shownBefore) help->hide();
        load(QByteArray("[WINDOWS]\r\n") + c.line + "\r\n");
        QApplication::processEvents();
        EXPECT_EQ(help->isVisible(), c.shownAfter);
        EXPECT_EQ(platform::FrameRect(*help), c.frameAfter);
    }
}

TEST_F(ConfigTest, ExerciserLineHidesAndClampsToTheScreen) {
    const double sw = platform::ScreenWidthTwips();
    place(*test, QPoint(50, 60));
    const QSize size = platform::FrameRect(*test).size();
    // Top -300 is raised to 0 and left 999999 comes down to the screen's width less 500 twips,
    // even though the same line hides the window.
    load("[windows]\r\nQLXTestF = 0, -300, 999999\r\n");
    EXPECT_FALSE(test->isVisible());
    EXPECT_EQ(platform::FrameRect(*test), QRect(QPoint(Px(sw - 500), 0), size));

    // This window takes no size from the file: the two fields of 9000 are accepted and ignored, so
    // the frame keeps the size measured above.
    load("[WINDOWS]\r\nqlxtestf=1,45,390,9000,9000\r\n");
    QApplication::processEvents();
    EXPECT_TRUE(test->isVisible());
    EXPECT_EQ(platform::FrameRect(*test), QRect(QPoint(Px(390), Py(45)), size));
}

TEST_F(ConfigTest, MainWindowIsPlacedButNotShownOrHidden) {
    // The first field of the main window's line has no effect on reading: 1 does not show the
    // window here, and 0 does not hide it further down. The place given before the first show must
    // still hold once the window appears.
    load("[WINDOWS]\r\nQLXBoxF = 1, 1875, 1050, 9000, 9000\r\n");
    EXPECT_FALSE(main->isVisible());
    main->show();
    QApplication::processEvents();
    EXPECT_EQ(platform::FrameRect(*main).topLeft(), QPoint(Px(1050), Py(1875)));

    const QSize size = platform::FrameRect(*main).size();
    load("[WINDOWS]\r\nQLXBoxF = 0, 15, 30\r\n");
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(platform::FrameRect(*main), QRect(QPoint(Px(30), Py(15)), size));
}

TEST_F(ConfigTest, FrameSizeSetBeforeTheFirstShowHoldsOnceShown) {
    // A window that has never been shown has no frame yet; the size is for the frame.
    load("[WINDOWS]\r\nHelpF = 0, 150, 150, 4470, 9330\r\n");
    help->show();
    QApplication::processEvents();
    EXPECT_EQ(platform::FrameRect(*help), QRect(Px(150), Py(150), Px(9330), Py(4470)));

    // A height alone leaves the width as it was.
    auto other = std::make_unique<QWidget>();
    // Odd sizes, so that an unchanged width of 321 cannot be mistaken for a default or a converted
    // value.
    other->resize(321, 123);
    gWindows.Help = other.get();
    load("[WINDOWS]\r\nHelpF = 0, 150, 150, 4470\r\n");
    other->show();
    QApplication::processEvents();
    // The width is compared on the widget itself, as the line gave none, and the height on the
    // whole frame, because the size in the file includes the window's borders.
    EXPECT_EQ(other->width(), 321);
    EXPECT_EQ(platform::FrameRect(*other).height(), Py(4470));
}

TEST_F(ConfigTest, WindowOverflowStopsReading) {
    // Fields take effect one after another: the 1 has already shown the window when 3e9 overflows
    // in the top field. Reading ends there, so the [QLXBOX] section behind it is not applied.
    load("[WINDOWS]\r\nHelpF = 1, 3e9\r\n[QLXBOX]\r\nIgRange = 1\r\n");
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(gSettings.IgRange, 0);
}

// The companion windows are built on first use, so most runs never build them. The
// real windows of the table here, none built before the file is read.
class LazyWindows : public ConfigTest {
protected:
    // Undoes part of the base set-up: the two plain widgets are deleted and their entries cleared,
    // so that the program's table sees these windows as not yet built.
    void SetUp() override {
        ConfigTest::SetUp();
        test.reset();
        help.reset();
        gWindows.Test = nullptr;
        gWindows.Help = nullptr;
    }
    void TearDown() override {
        // No fixture member owns the windows that the program builds, so they are deleted here,
        // and before the base class empties gWindows and drops the references to them.
        DeleteCompanions();
        ConfigTest::TearDown();
    }
    // The main window is left out because the fixture's unique_ptr owns it; deleting it here as
    // well would free it twice.
    static void DeleteCompanions() {
        for (const WindowRow& row : ProgramWindowTable())
            if (row.Built() && row.Built() != gWindows.Main.data()) delete row.Built();
    }
    // The name must be one from the program's table, as the row found is used without a check.
    static const WindowRow& Row(const char* name) { return *FindWindowRow(name); }
    // The [WINDOWS] line of that window as saved, or empty when it has none.
    QByteArray savedLine(const char* name) {
        // This saves first, so it overwrites whatever file a test has loaded; a test that wants to
        // read its own text again has to write it again. Splitting at the line feed leaves the
        // carriage return on each line, and trimmed() removes it.
        SaveConfiguration();
        for (const QByteArray& line : readFile().split('\n'))
            if (line.startsWith(QByteArray(name) + " =")) return line.trimmed();
        return {};
    }
};

// A window never built saves the very line that the same window built hidden at
// start-up, as before, would save: the place read, limited to the screen, and only the
// fields that the file gave.
TEST_F(LazyWindows, AWindowNeverBuiltSavesThePlaceItWasReadWithAsABuiltOneWould) {
    struct Case {
        const char* window;
        const char* line;
    };
    const Case cases[] = {
        {"QLXTestF", "QLXTestF = 0, 390, 45"},
        {"QLXTestF", "QLXTestF = 0, -300, 999999"},
        {"QLXTestF", "qlxtestf=0,,600"},
        {"QLXTestF", "QLXTestF = 0, 390, 45, 9000, 9000"},
        {"HelpF", "HelpF = 0, 810, 165, 4470, 9330"},
        {"HelpF", "HelpF = 0, 810, 165, 100, 100"},
        {"HelpF", "HelpF = 0, 810"},
        {"HelpF", "HelpF = 0, 810, 165\r\nHelpF = 0, , , 4470"},
        {"HelpF", "HelpF 0 2"},
        {"HelpF", "HelpF ="},
        {"MonitorF", "MonitorF = 0, 600, 705, 4995, 9000"},
        {"MonitorF", "MonitorF = 0, 99999, 99999, 99999, 99999"},
        {"IVSweepF", "IVSweepF = 0, 600, 705, 4995, 9000"},
        {"IVSweepF", "IVSweepF = 0, 600"},
        // No line at all: the lines the file has always shown are written all the same.
        {"QLXTestF", ""},
        {"HelpF", ""},
        {"MonitorF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray file = QByteArray("[WINDOWS]\r\n") + c.line + "\r\n";
        // As before: built hidden before the file is read (and after a file that placed
        // nothing, so that it takes no place the last case read).
        load("");
        // This is the reference run: the window exists and is hidden while the file is read, so
        // the line saved afterwards comes from a real frame. The second run below reads the same
        // file with no window built and must save the same line.
        Row(c.window).Load();
        load(file);
        const QByteArray built = savedLine(c.window);
        DeleteCompanions();

        // Written anew because savedLine has replaced the file, and read only after the window was
        // deleted, so the place has to be remembered without any window.
        load(file);
        EXPECT_EQ(Row(c.window).Built(), nullptr) << "a hidden window is built on first use only";
        EXPECT_EQ(savedLine(c.window).toStdString(), built.toStdString());
        // Two missing lines would also compare as equal, so the reference line must be there.
        ASSERT_FALSE(built.isEmpty());
    }
    // The sweep's line appears once it has a place.
    load("[WINDOWS]\r\n");
    // Unlike the lines for the other three windows in the table above, the sweep window's line is
    // left out until a place is known.
    EXPECT_TRUE(savedLine("IVSweepF").isEmpty());
}

// A window built after the file was read, by the menu or anything else that needs it,
// stands where the file put it, in the size the file gave it.
TEST_F(LazyWindows, APlaceReadIsGivenToTheWindowBuiltLater) {
    for (const WindowRow& row : ProgramWindowTable()) {
        // Skips windows that have no place in the file and any that exist already, such as the
        // main window. A new row in the table is covered here without a change to this test.
        if (row.LastPlaceField == NotPlaced || row.Built()) continue;
        SCOPED_TRACE(row.Name);
        // Larger than any window's least size.
        const QByteArray line = QByteArray(row.Name) + " = 0, 600, 705, 9000, 13500";
        load("[WINDOWS]\r\n" + line + "\r\n[QLXBOX]\r\nIgRange = 1\r\n");
        ASSERT_EQ(row.Built(), nullptr);
        QWidget& window = row.Load();
        window.show();
        QApplication::processEvents();
        const QRect frame = platform::FrameRect(window);
        EXPECT_EQ(frame.topLeft(), QPoint(Px(705), Py(600)));
        // A last field of 4 means that the row also stores height and width; for the other rows
        // the two sizes in the line are ignored, and the saved line ends after the left value.
        if (row.LastPlaceField == 4) {
            EXPECT_EQ(frame.size(), QSize(Px(13500), Py(9000)));
        }
        // Hidden again so that the saved line begins with 0, like the line that was read.
        window.hide();
        // Shown once, it saves its own place, whole.
        const QByteArray expected = row.LastPlaceField == 4 ? line : QByteArray(row.Name) + " = 0, 600, 705";
        EXPECT_EQ(savedLine(row.Name).toStdString(), expected.toStdString());
        // Load returned a window that the test has to delete; while it existed, a later load would
        // treat this row as built.
        delete &window;
    }
}

// A file that shows a window builds it, once the whole file is read; one that shows and
// then hides it again leaves it built, hidden, as the window built before would be.
TEST_F(LazyWindows, AFileThatShowsAWindowBuildsItOnceReadWhole) {
    load("[WINDOWS]\r\nQLXTestF = 1, 390, 45\r\nHelpF = 1, 810, 165\r\nHelpF = 0\r\n");
    ASSERT_NE(gWindows.Test, nullptr);
    EXPECT_TRUE(gWindows.Test->isVisible());
    ASSERT_NE(gWindows.Help, nullptr);
    EXPECT_FALSE(gWindows.Help->isVisible());
    EXPECT_EQ(gWindows.Monitor, nullptr);
    EXPECT_EQ(gWindows.Sweep, nullptr);
    // The first 18 characters end within the left value. Height and width are not compared, as the
    // file gave none and they depend on the window itself.
    EXPECT_EQ(savedLine("HelpF").left(18), QByteArray("HelpF = 0, 810, 16"));
}

TEST_F(ConfigTest, ExampleFileRoundTripsByteForByte) {
    load(kExample);
    // The file does not show the main window, so the test does; otherwise its saved line would
    // begin with 0 and not with the 1 of the example.
    main->show();
    QApplication::processEvents();
    EXPECT_FALSE(test->isVisible());
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(gSettings.IgRange, 2);
    EXPECT_EQ(gSettings.IdRange, 1);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, -1.25);
    EXPECT_DOUBLE_EQ(gSettings.DacZero, 3);
    EXPECT_DOUBLE_EQ(gProtection.VdLimit, 1.5);
    EXPECT_DOUBLE_EQ(gProtection.VdSlew, 0.05);
    EXPECT_EQ(gLink.SerialNumber, QStringLiteral("QLXBox Control"));
    EXPECT_EQ(gMeterSettings.IdMeter, QStringLiteral("TCPIP::127.0.0.1::5025::SOCKET"));
    EXPECT_EQ(gMeterSettings.SetupCommands, QStringLiteral("CONF:VOLT:DC 10; TRIG:SOUR IMM"));
    EXPECT_EQ(gMeterSettings.Average, 4);
    EXPECT_FALSE(gMeterSettings.Autorange);

    // The loaded file already holds the expected text. It is removed so that a save that wrote
    // nothing cannot pass.
    QFile::remove(path());
    SaveConfiguration();
    EXPECT_EQ(readFile(), QByteArray(kExample));
}

TEST_F(ConfigTest, MetersLinesAreReadByTheirRulesAndWrittenBack) {
    struct Case {
        const char* line;
        // The check sees the whole record, so a case can also require that a neighbouring key was
        // left alone, as the first one does for IgMeter.
        std::function<bool(const MeterSettings&)> holds;
    };
    // A number outside its range gives the default and not the nearest limit: Timeout_ms 50 and
    // 1e9 both end as 5000, and Settle_ms -1 as 50, though 0 is allowed. Full_Scale must be above
    // 0. An empty Read_Command also falls back to its default, READ?, while the instrument
    // addresses may stay empty.
    const Case cases[] = {
        {"Id_Meter = ASRL/dev/ttyUSB0::INSTR,baud=19200",
         [](auto& m) { return m.IdMeter == "ASRL/dev/ttyUSB0::INSTR,baud=19200" && m.IgMeter.isEmpty(); }},
        {"ig_meter=  TCPIP::lab7::5025::SOCKET  ", [](auto& m) { return m.IgMeter == "TCPIP::lab7::5025::SOCKET"; }},
        {"Read_Command = FETCH?", [](auto& m) { return m.ReadCommand == "FETCH?"; }},
        {"Read_Command =", [](auto& m) { return m.ReadCommand == "READ?"; }},
        {"Setup_Commands = CONF:VOLT:DC 10;SENS:VOLT:NPLC 1",
         [](auto& m) { return m.SetupCommands == "CONF:VOLT:DC 10;SENS:VOLT:NPLC 1"; }},
        {"Timeout_ms = 250", [](auto& m) { return m.TimeoutMs == 250; }},
        {"Timeout_ms = 50", [](auto& m) { return m.TimeoutMs == 5000; }},
        {"Timeout_ms = 1e9", [](auto& m) { return m.TimeoutMs == 5000; }},
        {"Full_Scale = 5.5", [](auto& m) { return m.FullScale == 5.5; }},
        {"Full_Scale = 0", [](auto& m) { return m.FullScale == 10.0; }},
        {"Full_Scale = -10", [](auto& m) { return m.FullScale == 10.0; }},
        {"Settle_ms = 0", [](auto& m) { return m.SettleMs == 0; }},
        {"Settle_ms = -1", [](auto& m) { return m.SettleMs == 50; }},
        {"Average = 16", [](auto& m) { return m.Average == 16; }},
        {"Average = 0", [](auto& m) { return m.Average == 1; }},
        {"Autorange = 0", [](auto& m) { return !m.Autorange; }},
        {"Autorange = 1", [](auto& m) { return m.Autorange; }},
        // Nothing is taken from another section, nor a key for another.
        {"Id = TCPIP::x::1::SOCKET", [](auto& m) { return m == MeterSettings{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResetState();
        load(QByteArray("[METERS]\r\n") + c.line + "\r\n");
        EXPECT_TRUE(c.holds(gMeterSettings));
    }
    ResetState();
    load(QByteArray("[ADVISOR]\r\nId_Meter = TCPIP::x::1::SOCKET\r\nAverage = 9\r\n"));
    EXPECT_TRUE(gMeterSettings == MeterSettings{});

    // Defaults are written as such when the file had no section.
    ResetState();
    QFile::remove(path());
    SaveConfiguration();
    EXPECT_TRUE(
        readFile().contains("[METERS]\r\nId_Meter       = \r\nIg_Meter       = \r\n"
                            "Read_Command   = READ?\r\nSetup_Commands = \r\nTimeout_ms     = 5000\r\n"
                            "Full_Scale     = 10.000\r\nSettle_ms      = 50\r\nAverage        = 1\r\n"
                            "Autorange      = 1\r\n\r\n"))
        << readFile().toStdString();
}

// The protection limits are read within their ranges, to the three decimals they are
// written with; a key read by prefix takes none of its neighbours' lines.
TEST_F(ConfigTest, ProtectionLimitsReadWithinTheirRanges) {
    struct Case {
        const char* line;
        double limit;
        double slew;
    };
    // Here a value out of range moves to the nearest limit, unlike VdVolts, which becomes 0: a
    // limit of 7 gives 5 and -1 gives 0. Values are rounded to three decimals, so 2.9996 gives 3.
    // A slew of 0 means off, so a tiny positive one such as 0.0001 is raised to 0.001 and not
    // rounded down to "off". "VdLimitless" and "VdSlewing" show the match by first letters.
    const Case cases[] = {
        {"VdLimit = 1", 1, 0},         {"VdLimit = 7", 5, 0},     {"VdLimit = -1", 0, 0},  {"vdlimit=0.0004", 0, 0},
        {"VdLimit = 2.9996", 3, 0},    {"VdSlew = 0.1", 5, 0.1},  {"VdSlew = -0.5", 5, 0}, {"VdSlew = 9", 5, 5},
        {"VdSlew = 0.0001", 5, 0.001}, {"VdLimitless = 1", 1, 0}, {"VdVolts = 1", 5, 0},   {"VdSlewing = 2", 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResetState();
        writeFile(QByteArray("[QLXBOX]\r\n") + c.line + "\r\n");
        LoadConfiguration();
        EXPECT_DOUBLE_EQ(gProtection.VdLimit, c.limit);
        EXPECT_DOUBLE_EQ(gProtection.VdSlew, c.slew);
    }
    // The slew that was kept from 0.0001 is written as itself, not as 0.000 (off).
    gProtection = {2.5, ValidVdSlew(0.0001)};
    SaveConfiguration();
    EXPECT_TRUE(readFile().contains("\r\nVdLimit = 2.500\r\nVdSlew = 0.001\r\n"));
}

// Every key the writer writes, with every placed window loaded, as (section, key) in the
// order and letter case of the file.
std::vector<std::pair<QString, QString>> WrittenKeys(const QByteArray& file) {
    std::vector<std::pair<QString, QString>> keys;
    QString section;
    for (const QByteArray& line : file.split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        // The column caption under [WINDOWS] is no key: it begins with "|".
        if (text.isEmpty() || text.startsWith(QLatin1Char('|'))) continue;
        // A header line sets the section for the keys after it, brackets included. A key is the
        // text before the first "=", so an "=" within a value does no harm.
        if (text.startsWith(QLatin1Char('['))) section = text;
        else keys.emplace_back(section, text.section(QLatin1Char('='), 0, 0).trimmed());
    }
    return keys;
}

class ConfigKeys : public ConfigTest {
protected:
    std::vector<std::pair<QString, QString>> writeAll() {
        QWidget monitor;
        QWidget sweep;
        // The monitor and sweep windows are registered for the save so that the file holds their
        // lines too; the sweep's line would otherwise be missing. Both are local widgets, so the
        // entries are cleared again before they go out of scope.
        gWindows.Monitor = &monitor;
        gWindows.Sweep = &sweep;
        SaveConfiguration();
        gWindows.Monitor = nullptr;
        gWindows.Sweep = nullptr;
        return WrittenKeys(readFile());
    }
};

// The readers take a line by the first key of its section that it begins with (HasKey), so
// a key that begins with another key of its section would be read as that other key. Every
// written key is held to that here: a new key such as "IgRangeMax" beside "IgRange" fails.
TEST_F(ConfigKeys, NoWrittenKeyBeginsWithAnotherKeyOfItsSection) {
    const auto keys = writeAll();
    std::set<QString> sections;
    for (const auto& [section, key] : keys) sections.insert(section);
    // Pins the set of sections, so a new one, or one that lost its keys, fails here and the list
    // is changed on purpose.
    EXPECT_EQ(sections,
              (std::set<QString>{QStringLiteral("[WINDOWS]"), QStringLiteral("[QLXBOX]"), QStringLiteral("[USB]"),
                                 QStringLiteral("[ADVISOR]"), QStringLiteral("[METERS]"), QStringLiteral("[SWEEP]")}));
    // Each pair is compared in both directions and in upper case, since the readers ignore case.
    // The same key in two sections, such as Average in [METERS] and [SWEEP], is allowed because
    // the reader knows which section it is in.
    for (const auto& [section, key] : keys) {
        for (const auto& [otherSection, other] : keys) {
            EXPECT_FALSE(section == otherSection && key != other && other.toUpper().startsWith(key.toUpper()))
                << qPrintable(section) << ": " << qPrintable(other) << " begins with " << qPrintable(key);
        }
    }
}

// The manual's Configuration page has one row for each key, in the file's order.
TEST_F(ConfigKeys, EveryWrittenKeyHasItsRowInTheManual) {
    QFile page(QStringLiteral(QLX_SOURCE_DIR "/docs/manual/Configuration.htm"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    QStringList rows;
    // A row counts only in this exact form, with the key as one word inside the first cell. A row
    // laid out differently in the manual is reported as missing.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("<tr><td><code>(\\w+)</code>"))
                                             .globalMatch(QString::fromUtf8(page.readAll()));
    while (it.hasNext()) rows.append(it.next().captured(1));
    QStringList written;
    for (const auto& [section, key] : writeAll()) written.append(key);
    // Joined into one text so that a missing row, an extra row and a wrong order all fail, and the
    // message shows both lists.
    EXPECT_EQ(written.join(QStringLiteral(", ")).toStdString(), rows.join(QStringLiteral(", ")).toStdString());
}

TEST_F(ConfigTest, WrittenNumberForms) {
    struct Case {
        double vdVolts;
        double dacZero;
        const char* vdText;
        const char* dacText;
    };
    // DacZero is written as a whole number with halves rounded away from zero, 2.5 to "3" and -2.5
    // to "-3", unlike the ranges, which are read with halves to even. A result of zero carries no
    // minus sign, so -0.4 is "0". Volts have three decimals: 0.0005 becomes "0.001" and -4.9996
    // becomes "-5.000".
    const Case cases[] = {
        {0, 2.5, "0.000", "3"},      {-1.25, -2.5, "-1.250", "-3"},    {5, 10, "5.000", "10"},
        {0.0005, 0.4, "0.001", "0"}, {-4.9996, -9.6, "-5.000", "-10"}, {1.25, -0.4, "1.250", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vdText);
        gSettings = InstrumentSettings{0, 2, c.vdVolts, c.dacZero};
        gLink.PortNumber = -12;
        // The writer puts the serial down as it stands, outer blanks included; it is the reader
        // that trims them. Hence the two blanks after "=" in the expected text.
        gLink.SerialNumber = QStringLiteral(" odd = name ");
        gGate.DdeMode = DdeNoWait;
        SaveConfiguration();
        const QByteArray text = readFile();
        const QByteArray settings = QByteArray("\r\n[QLXBOX]\r\nIgRange = 0\r\nIdRange = 2\r\nVdVolts = ") + c.vdText +
                                    "\r\nDacZero = " + c.dacText +
                                    "\r\nVdLimit = 5.000\r\nVdSlew = 0.000\r\n\r\n[USB]\r\nUSB_PORT_NUMBER   = -12\r\n"
                                    "USB_SERIAL_NUMBER =  odd = name \r\n"
                                    "USB_DRIVER        = auto\r\n\r\n"
                                    "[ADVISOR]\r\nDDE_Mode = 1\r\nCommunication_Log = 0\r\n\r\n[METERS]";
        EXPECT_TRUE(text.contains(settings)) << text.toStdString();
    }
}

TEST_F(ConfigTest, DacZeroFractionHoldsForOneRunAndIsRoundedBySave) {
    load("[QLXBOX]\r\nDacZero = -2.5\r\n");
    EXPECT_DOUBLE_EQ(gSettings.DacZero, -2.5);
    SaveConfiguration();
    EXPECT_TRUE(readFile().contains("\r\nDacZero = -3\r\n"));
}

TEST_F(ConfigTest, WrittenPlacesAreKeptOnTheScreen) {
    const double sw = platform::ScreenWidthTwips();
    const double sh = platform::ScreenHeightTwips();
    // Each window breaks another limit: the main window lies beyond the top left corner and is
    // saved as 0, 0; the second starts at the bottom right corner and is saved 500 twips inside
    // it; the third is also too small, and its size is saved as 500 by 500. The windows themselves
    // are not the subject here, just the numbers written.
    place(*main, QPoint(-40, -30));
    place(*test, QPoint(Px(sw), Py(sh)));
    help->resize(5, 5);
    place(*help, QPoint(Px(sw) + 50, -8));
    // A hidden window still saves its place; only the first field turns to 0.
    help->hide();
    SaveConfiguration();
    const QByteArray text = readFile();
    const QByteArray bottom = QByteArray::number(static_cast<int>(sh) - 500);
    const QByteArray right = QByteArray::number(static_cast<int>(sw) - 500);
    EXPECT_TRUE(text.contains("\r\nQLXBoxF = 1, 0, 0\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nQLXTestF = 1, " + bottom + ", " + right + "\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\r\nHelpF = 0, 0, " + right + ", 500, 500\r\n")) << text.toStdString();
}

TEST_F(ConfigTest, SaveWithBothFoldersMissingShowsTheMessageAndCreatesNothing) {
    ASSERT_TRUE(QDir(dir.path() + QStringLiteral("/QLXBoxCfg")).removeRecursively());
    // The user's folder cannot be made either: its parent is a file.
    QFile blocker(dir.path() + QStringLiteral("/user-config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testsupport::ScriptedMessageBoxes boxes;
    boxes.answer(platform::MsgAnswer::Ok);
    SaveConfiguration();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("ConfigMSbrSave"));
    // The message has one part to a line: the heading, the file that was to be written, the error
    // number and the detail. The path is the one in the user's folder, because that is where the
    // save turned once the program's folder was missing.
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Error Saving Configuration File.\n") + dir.path() +
                                       QStringLiteral("/user-config/QLXBox/QLXBox.cfg\n") + QString::number(ENOTDIR) +
                                       QLatin1Char('\n') + dir.path() +
                                       QStringLiteral("/user-config: Not a directory"));
    EXPECT_EQ(boxes.shown[0].icon, platform::MsgIcon::Error);
    EXPECT_EQ(boxes.shown[0].buttons, platform::MsgButtons::Ok);
    EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/QLXBoxCfg")).exists());
}

// The rename that would put the new text in place fails.
int FailingRename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

TEST_F(ConfigTest, FailedSaveKeepsThePreviousFileWhole) {
    writeFile(kExample);
    gSettings.IgRange = 0;
    // A copy of the real calls with just the rename exchanged, so the new text is really written
    // before the last step fails.
    platform::FileCalls calls = platform::RealFileCalls();
    calls.Rename = FailingRename;
    platform::InstallFileCalls(&calls);
    testsupport::ScriptedMessageBoxes boxes;
    boxes.answer(platform::MsgAnswer::Ok);
    SaveConfiguration();
    // The real calls return before any check: a failing ASSERT leaves the test at once, and the
    // installed pointer would then refer to a local that no longer exists.
    platform::InstallFileCalls(nullptr);

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.endsWith(QStringLiteral("\n") + QString::number(EXDEV)));
    EXPECT_EQ(readFile(), QByteArray(kExample));
    // Hidden files are listed too, so a temporary file left behind by the failed save would be
    // found under whatever name it has.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/QLXBoxCfg")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("QLXBox.cfg")});
}

TEST_F(ConfigTest, AReadOnlyFileIsASaveFailureAndStaysAsItWas) {
    writeFile(kExample);
    // Replacing a file by rename needs write permission for its folder, not for the file, so the
    // system itself would let the save through. The refusal with EACCES has to come from the save
    // looking at the file's own mode.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    gSettings.IgRange = 0;
    testsupport::ScriptedMessageBoxes boxes;
    boxes.answer(platform::MsgAnswer::Ok);
    SaveConfiguration();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("ConfigMSbrSave"));
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Error Saving Configuration File.\n") + path() +
                                       QStringLiteral("\n") + QString::number(EACCES));
    EXPECT_EQ(readFile(), QByteArray(kExample));
    EXPECT_FALSE(QFile::permissions(path()) & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/QLXBoxCfg")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("QLXBox.cfg")});
}

TEST_F(ConfigTest, ASymlinkedFileIsSavedThroughTheLink) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shared")));
    const QString real = dir.path() + QStringLiteral("/shared/bench.cfg");
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kExample);
    }
    // The configuration path is a link to a file in another folder. A rename onto the link would
    // put a plain file in its place and leave the shared one old, so below both the link and the
    // target's new text are checked.
    ASSERT_TRUE(QFile::link(real, path()));
    gSettings.IgRange = 0;
    testsupport::ScriptedMessageBoxes boxes;
    SaveConfiguration();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    EXPECT_TRUE(saved.contains("\r\nIgRange = 0\r\n")) << saved.toStdString();
    EXPECT_EQ(readFile(), saved);
}

TEST_F(ConfigTest, TheSerialNumberKeepsItsBytesFromTheFileToTheLibrary) {
    // The bytes E9 and FF are not valid UTF-8 here, so any step that decodes the text as UTF-8
    // would change them. Read as Latin-1, each byte is one character and turns back into the same
    // byte, both in the call to the library and in the saved file.
    load("[USB]\r\nUSB_SERIAL_NUMBER = Bo\xE9te \xFF\r\n");
    testsupport::FakeD2xx fake;
    ASSERT_EQ(OpenPort(), 0);
    ASSERT_EQ(fake.ops().at(0), "OpenEx");
    EXPECT_EQ(fake.calls[0].text, "Bo\xE9te \xFF");
    // Closed while the fake library is still in place, since the later reset merely overwrites
    // gLink and closes nothing.
    ClosePort();

    SaveConfiguration();
    EXPECT_TRUE(readFile().contains("\r\nUSB_SERIAL_NUMBER = Bo\xE9te \xFF\r\n"));
}

TEST_F(ConfigTest, SuccessfulSaveShowsNothing) {
    testsupport::ScriptedMessageBoxes boxes;
    SaveConfiguration();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(readFile().contains("[ADVISOR]\r\nDDE_Mode = 0\r\nCommunication_Log = 0\r\n\r\n[METERS]"));
}

// Files written by hand on Linux end their lines with LF alone; CR LF and CR alone stay.
TEST_F(ConfigTest, EveryLineEndEndsALine) {
    struct Case {
        const char* name;
        const char* end;
    };
    const Case cases[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetState();
        QByteArray text;
        // The empty entry puts an empty line between the sections for each kind of line end,
        // including the bare carriage return.
        for (const char* line : {"[QLXBOX]", "IgRange = 1", "IdRange = 2", "VdVolts = -1.25", "", "[USB]",
                                 "USB_SERIAL_NUMBER = Bench 7", "[ADVISOR]", "DDE_Mode = 1"})
            text += QByteArray(line) + c.end;
        load(text);
        EXPECT_EQ(gSettings.IgRange, 1);
        EXPECT_EQ(gSettings.IdRange, 2);
        EXPECT_DOUBLE_EQ(gSettings.VdVolts, -1.25);
        EXPECT_EQ(gLink.SerialNumber, "Bench 7");
        EXPECT_EQ(gGate.DdeMode, DdeNoWait);
    }
    // Mixed in one file, and LF CR as two line ends with an empty line between them.
    ResetState();
    // "2.5" is followed by LF CR, which makes an empty line before [USB]; the port line at the end
    // has no line end at all. All four values must arrive.
    load("[QLXBOX]\nIgRange = 1\r\nIdRange = 2\rVdVolts = 2.5\n\r[USB]\r\nUSB_PORT_NUMBER = 3");
    EXPECT_EQ(gSettings.IgRange, 1);
    EXPECT_EQ(gSettings.IdRange, 2);
    EXPECT_DOUBLE_EQ(gSettings.VdVolts, 2.5);
    EXPECT_EQ(gLink.PortNumber, 3);
}

// A file that exists but cannot be read is never replaced: start-up keeps the defaults,
// and the exit shows why it does not save, leaving the file and its mode as they were.
// Runs in a child that drops to an unprivileged account, since root reads every file.
TEST_F(ConfigTest, UnreadableFileIsNeverReplaced) {
    testsupport::Account user;
    if (!testsupport::UnprivilegedAccount(&user)) GTEST_SKIP() << "no unprivileged account to run as";
    struct Case {
        const char* name;
        bool ownedByOther;  // the file belongs to root, mode 0600; else to the user, mode 000
    };
    const Case cases[] = {{"mode 000", false}, {"another user's file", true}};
    // In this style the child starts the test program afresh and runs the test up to the death
    // check, instead of going on from a fork of a process that may have threads. It therefore has
    // its own SetUp and its own temporary folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ownedByOther && ::geteuid() != 0) continue;  // only root can give a file away
        writeFile(kExample);
        const QByteArray folder = QFile::encodeName(dir.path());
        const QByteArray cfgFolder = folder + "/QLXBoxCfg";
        const QByteArray file = QFile::encodeName(path());
        // A temporary folder is open to its owner alone. The other account must be able to pass
        // through it, or the test would fail on the folder and not on the file.
        ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
        // The account owns the folder, so it would be permitted to replace the file by a rename.
        // That the file survives is then due to the save and not to the folder's permissions.
        ASSERT_EQ(::chown(cfgFolder.constData(), user.uid, user.gid), 0);
        ASSERT_EQ(
            ::chown(file.constData(), c.ownedByOther ? ::geteuid() : user.uid, c.ownedByOther ? ::getegid() : user.gid),
            0);
        ASSERT_EQ(::chmod(file.constData(), c.ownedByOther ? 0600 : 0000), 0);
        // Taken before the child's work for comparison: a file replaced by rename would have
        // another inode number even if its mode and size were the same.
        struct stat before {};
        ASSERT_EQ(::stat(file.constData(), &before), 0);
        // Runs in the child process, where failed expectations would not reach the parent. The
        // findings therefore go to stderr as one line, which is matched there together with the
        // exit code.
        const auto run = [&] {
            // Privileges are dropped before the first read. If that fails, exit code 2 makes the
            // check fail, as a run with root's rights would prove nothing.
            if (!testsupport::BecomeAccount(user)) {
                std::fprintf(stderr, "cannot drop privileges\n");
                ::_exit(2);
            }
            gSettings = InstrumentSettings{1, 1, 1.0, 0};
            LoadConfiguration();
            const bool untouched = gSettings.IgRange == 1 && gSettings.VdVolts == 1.0;
            testsupport::ScriptedMessageBoxes boxes;
            boxes.answer(platform::MsgAnswer::Ok);
            SaveConfiguration();
            // The title and text are reported only for exactly one message; none or several give
            // "no message", which does not match.
            const QString text = boxes.shown.size() == 1 ? boxes.shown[0].title + QLatin1Char('|') + boxes.shown[0].text
                                                         : QStringLiteral("no message");
            struct stat after {};
            const bool same = ::stat(file.constData(), &after) == 0 && after.st_ino == before.st_ino &&
                              after.st_mode == before.st_mode && after.st_size == before.st_size;
            const int entries =
                static_cast<int>(QDir(QFile::decodeName(cfgFolder)).entryList(QDir::Files | QDir::Hidden).size());
            // Line breaks in the message become "|" so that the whole report stays on one line for
            // the pattern.
            std::fprintf(stderr, "defaults %s box [%s] file %s entries %d\n", untouched ? "kept" : "changed",
                         text.toUtf8().replace('\n', '|').constData(), same ? "as it was" : "replaced", entries);
            std::fflush(stderr);
            ::_exit(0);
        };
        // The child runs in a folder of its own, so only the path's end is known here.
        const std::string expected =
            "defaults kept box \\[ConfigMSbrSave\\|Error Saving Configuration File.\\|"
            "/[^|]*/QLXBoxCfg/QLXBox\\.cfg\\|" +
            std::to_string(EACCES) + "\\] file as it was entries 1";
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), expected);
    }
}

}  // namespace

namespace {

// The monitor's line: read in any case, placed and sized like the documentation window's,
// written back after it, and no other window's key reaches it.
TEST_F(ConfigTest, MonitorLineKeepsItsPlaceAndSize) {
    auto monitor = std::make_unique<QWidget>();
    monitor->resize(600, 300);
    gWindows.Monitor = monitor.get();
    // The documentation window gets a known place so that the check below can show the monitor's
    // line did not move it.
    place(*help, QPoint(40, 50));
    const QRect helpFrame = platform::FrameRect(*help);

    load("[WINDOWS]\r\nmonitorf = 1, 600, 900, 5400, 11400\r\n");
    QApplication::processEvents();
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_EQ(platform::FrameRect(*monitor), QRect(Px(900), Py(600), Px(11400), Py(5400)));
    EXPECT_EQ(platform::FrameRect(*help), helpFrame);

    // A line with just the visible field hides the monitor and leaves its place alone, while the
    // HelpF line before it moves only its own window.
    load("[WINDOWS]\r\nHelpF = 1, 300, 300\r\nMONITORF = 0\r\n");
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_EQ(platform::FrameRect(*monitor).topLeft(), QPoint(Px(900), Py(600)));

    QByteArray file(kExample);
    // The same example with a full monitor line must come back byte for byte, which also fixes the
    // position of that line after HelpF.
    file.replace("MonitorF = 0\r\n", "MonitorF = 1, 600, 900, 5400, 11400\r\n");
    load(file);
    main->show();
    QApplication::processEvents();
    QFile::remove(path());
    SaveConfiguration();
    EXPECT_EQ(readFile(), file);
    gWindows.Monitor = nullptr;
}

TEST_F(ConfigTest, SweepSettingsAreTakenOnlyWithinTheirRanges) {
    struct Case {
        const char* line;
        std::function<bool(const SweepSetup&)> holds;
    };
    // A value out of range leaves the default and is not limited: Vd_Start 7 gives 0, Vd_Step 0
    // gives 0.1 and Settle_ms 70000 gives 50. Lists are split at ";" and each part is trimmed, so
    // "OUTP ON ;  VOLT 0" gives two commands. In "2; 3,5; 4" the part "3,5" is no number, and the
    // whole list stays empty.
    const Case cases[] = {
        {"Vd_Start = -2.5", [](const SweepSetup& s) { return s.VdStart == -2.5; }},
        {"Vd_Start = 7", [](const SweepSetup& s) { return s.VdStart == 0; }},
        {"vd_stop = 4", [](const SweepSetup& s) { return s.VdStop == 4; }},
        {"Vd_Step = 0", [](const SweepSetup& s) { return s.VdStep == 0.1; }},
        {"Vd_Step = 0.02", [](const SweepSetup& s) { return s.VdStep == 0.02; }},
        {"There_And_Back = 1", [](const SweepSetup& s) { return s.ThereAndBack; }},
        {"Settle_ms = 70000", [](const SweepSetup& s) { return s.SettleMs == 50; }},
        {"Settle_ms = 200", [](const SweepSetup& s) { return s.SettleMs == 200; }},
        {"Average = 0", [](const SweepSetup& s) { return s.Average == 1; }},
        {"Average = 8", [](const SweepSetup& s) { return s.Average == 8; }},
        {"Autorange = 0", [](const SweepSetup& s) { return !s.Autorange; }},
        {"Outer_Address = TCPIP::127.0.0.1::5027::SOCKET",
         [](const SweepSetup& s) { return s.OuterAddress == "TCPIP::127.0.0.1::5027::SOCKET"; }},
        {"Outer_Command = SOUR:VOLT {value}",
         [](const SweepSetup& s) { return s.OuterCommand == "SOUR:VOLT {value}"; }},
        {"Outer_Values = 2; 3.5;4",
         [](const SweepSetup& s) {
             return s.OuterValues == std::vector<double>{2, 3.5, 4};
         }},
        // One value that is not a number: none is taken, a supply is never told a guess.
        {"Outer_Values = 2; 3,5; 4", [](const SweepSetup& s) { return s.OuterValues.empty(); }},
        {"Outer_Start = OUTP ON ;  VOLT 0",
         [](const SweepSetup& s) {
             return s.OuterStartCommands == std::vector<std::string>{"OUTP ON", "VOLT 0"};
         }},
        {"Outer_End = OUTP OFF",
         [](const SweepSetup& s) { return s.OuterEndCommands == std::vector<std::string>{"OUTP OFF"}; }},
        {"Plot_Log = 1", [](const SweepSetup& s) { return s.PlotLog; }},
        {"Plot_Ig = 1", [](const SweepSetup& s) { return s.PlotIg; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gSweepSetup = SweepSetup{};
        load(QByteArray("[SWEEP]\r\n") + c.line + "\r\n");
        EXPECT_TRUE(c.holds(gSweepSetup));
    }
}

TEST_F(ConfigTest, SweepSettingsRoundTripAndNoKeyBeginsWithAnother) {
    SweepSetup s;
    // The voltages have no more than three decimals, the form in which the file holds them. 0.05
    // is written as 0.050 and reads back as the same double, so the exact comparisons below are
    // valid.
    s.VdStart = -1.5;
    s.VdStop = 2.25;
    s.VdStep = 0.05;
    s.ThereAndBack = true;
    s.SettleMs = 120;
    s.Average = 4;
    s.Autorange = false;
    s.OuterAddress = "TCPIP::127.0.0.1::5027::SOCKET";
    s.OuterCommand = "VOLT {value}";
    s.OuterValues = {1.5, 2, 2.5};
    s.OuterStartCommands = {"*RST", "OUTP ON"};
    s.OuterEndCommands = {"VOLT 0", "OUTP OFF"};
    s.PlotLog = true;
    s.PlotIg = true;
    gSweepSetup = s;
    SaveConfiguration();
    const QByteArray file = readFile();
    // Back to the defaults, so that the values compared below come from the file and not from the
    // record that was saved.
    gSweepSetup = SweepSetup{};
    load(file);
    const SweepSetup& r = gSweepSetup;
    EXPECT_EQ(r.VdStart, s.VdStart);
    EXPECT_EQ(r.VdStop, s.VdStop);
    EXPECT_EQ(r.VdStep, s.VdStep);
    EXPECT_EQ(r.ThereAndBack, s.ThereAndBack);
    EXPECT_EQ(r.SettleMs, s.SettleMs);
    EXPECT_EQ(r.Average, s.Average);
    EXPECT_EQ(r.Autorange, s.Autorange);
    EXPECT_EQ(r.OuterAddress, s.OuterAddress);
    EXPECT_EQ(r.OuterCommand, s.OuterCommand);
    EXPECT_EQ(r.OuterValues, s.OuterValues);
    EXPECT_EQ(r.OuterStartCommands, s.OuterStartCommands);
    EXPECT_EQ(r.OuterEndCommands, s.OuterEndCommands);
    EXPECT_EQ(r.PlotLog, s.PlotLog);
    EXPECT_EQ(r.PlotIg, s.PlotIg);

    // The reader matches by the first characters: no key may begin with another.
    const QByteArray section = file.mid(file.indexOf("[SWEEP]\r\n") + 9);
    QStringList keys;
    for (const QByteArray& line : section.split('\n')) {
        const qsizetype equals = line.indexOf(" = ");
        if (equals > 0) keys << QString::fromLatin1(line.left(equals)).toUpper();
    }
    // The fixed count guards the loop below: if the lines were no longer recognised, there would
    // be no pairs to compare and the test would pass. A new sweep key has to raise it.
    ASSERT_EQ(keys.size(), 14);
    for (const QString& a : keys)
        for (const QString& b : keys)
            if (a != b) {
                EXPECT_FALSE(b.startsWith(a)) << a.toStdString() << " begins " << b.toStdString();
            }
}

TEST_F(ConfigTest, SweepWindowPlaceIsKeptUntilItIsBuiltAndThenGiven) {
    ASSERT_TRUE(gWindows.Sweep.isNull());
    load("[WINDOWS]\r\nIVSweepF = 0, 600, 705, 4995, 9000\r\n");
    EXPECT_TRUE(gWindows.Sweep.isNull()) << "a hidden sweep window is built on first use only";
    SaveConfiguration();
    EXPECT_TRUE(readFile().contains("\r\nIVSweepF = 0, 600, 705, 4995, 9000\r\n")) << readFile().toStdString();

    // Building the window must hand it the place that was only remembered until now. The line
    // saved from the real window is therefore the same as the one saved without it.
    QWidget& sweep = LoadIVSweepF();
    SaveConfiguration();
    EXPECT_TRUE(readFile().contains("\r\nIVSweepF = 0, 600, 705, 4995, 9000\r\n")) << readFile().toStdString();
    delete &sweep;
    // Deleting the window clears its entry in gWindows by itself, so the next load finds no window
    // and has to build one.
    ASSERT_TRUE(gWindows.Sweep.isNull());

    // A file that says it was shown builds it at start-up.
    load("[WINDOWS]\r\nIVSweepF = 1, 600, 705, 4995, 9000\r\n");
    ASSERT_FALSE(gWindows.Sweep.isNull());
    EXPECT_TRUE(gWindows.Sweep->isVisible());
    delete gWindows.Sweep.data();
}

}  // namespace
