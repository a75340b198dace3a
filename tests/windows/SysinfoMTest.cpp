// System information lines from fake query results, and the mapping from this
// platform's facts to the record codes.
#include "qlxbox/windows/SysinfoM.h"

#include <gtest/gtest.h>

#include "qlxbox/core/SharedTypes.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace qlxbox::windows {

using core::AppIdentity;
using core::gIdentity;

namespace {

// A fixed locale, so that the digit grouping expected below, as in "16,320 MB", does not depend on
// the settings of the machine that runs the tests.
const QLocale English(QLocale::English, QLocale::UnitedStates);

// The baseline from which the tests start. Its values must keep matching the expected list in the
// first test, and an edge case changes just the fields it is about.
SystemQueries TypicalSystem() {
    SystemQueries q;
    q.WindowsDirectory = QStringLiteral("/usr");
    q.SystemDirectory = QStringLiteral("/usr/lib/x86_64-linux-gnu");
    q.ModuleFileName = QStringLiteral("/opt/QLXBox/QLXBox");
    q.MajorVersion = 6;
    q.MinorVersion = 1;
    q.BuildNumber = 0;
    q.PlatformId = 0;
    // The two halves join into one 64-bit count: 3 * 4096 MiB from the high half and 0xFC000000,
    // which is 4032 MiB, from the low half make 16,320 MiB. The cast keeps the bit pattern, since
    // the field is signed and the value is above INT32_MAX.
    q.TotalPhysLow = static_cast<std::int32_t>(0xFC000000u);  // 17,112,760,320 bytes
    q.TotalPhysHigh = 3;
    q.AvailPhysLow = 0x40000000;  // 1 GiB
    q.AvailPhysHigh = 0;
    q.NumberOfProcessors = 8;
    q.ProcessorType = 8664;
    q.KeyboardType = 4;
    q.FunctionKeys = 12;
    q.ConfigurationFile = QStringLiteral("/home/lab/.config/QLXBox/QLXBox.cfg");
    return q;
}

// Finds a line by its exact label, so the trailing space in "FreeMem: " has to be given too.
QString Value(const SysInfoLines& lines, const char* label) {
    for (const SysInfoLine& line : lines)
        if (line.Label == QLatin1String(label)) return line.Value;
    // The failure is recorded here because the empty string returned next would otherwise satisfy
    // the cases that expect an empty value, such as an unknown processor. An ASSERT macro would
    // not compile in a function that returns a value.
    ADD_FAILURE() << "no line " << label;
    return {};
}

TEST(SysinfoM, TenSystemLinesInOrderThenTheConfigurationFile) {
    const SysInfoLines lines = FormatSystemInfo(TypicalSystem(), English);
    const std::pair<const char*, const char*> expected[] = {
        {"WinDIR:", "/usr"},
        {"SysDir:", "/usr/lib/x86_64-linux-gnu"},
        {"EXEName:", "/opt/QLXBox/QLXBox"},
        {"WinVer:", "[6.1 Build 0]"},
        {"Processor:", "AMD x86/64"},
        {"Cores:", "8"},
        {"PhysMem:", "16,320 MB"},
        {"FreeMem: ", "1,024 MB"},
        {"KBType:", "Enhanced 101 or 102 key keyboard"},
        {"FKeys:", "12"},
        {"CfgFile:", "/home/lab/.config/QLXBox/QLXBox.cfg"},
    };
    // Fatal on purpose: the loop indexes expected by the position in lines, so a longer result
    // would read past the end of the array.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].Label, QLatin1String(expected[i].first)) << i;
        EXPECT_EQ(lines[i].Value, QLatin1String(expected[i].second)) << i;
    }
}

// One changed fact and the line it should alter. The change is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct EdgeCase {
    const char* what;
    void (*change)(SystemQueries&);
    const char* label;
    const char* value;
};

TEST(SysinfoM, EdgeCases) {
    // The two build cases show that the low 16 bits alone are printed: 0x0A280A28 leaves 0x0A28,
    // which is 2600, and 0xC0001DB1 leaves 0x1DB1, which is 7601.
    const EdgeCase cases[] = {
        {"unsigned low half",
         [](SystemQueries& q) {
             // INT32_MIN has the bits 0x80000000, 2048 MiB when read as unsigned, so the sum is
             // 4096 + 2048 = 6144. Adding it as a signed number would give 2048 instead.
             q.TotalPhysHigh = 1;
             q.TotalPhysLow = INT32_MIN;
         },
         "PhysMem:", "6,144 MB"},
        {"unsigned high half",
         [](SystemQueries& q) {
             // All 64 bits set is 2^64 - 1 bytes, which rounds up to 2^44 MiB. Rounding by adding
             // half a MiB in 64-bit integers before dividing would wrap round to 0.
             q.AvailPhysHigh = -1;
             q.AvailPhysLow = -1;
         },
         "FreeMem: ", "17,592,186,044,416 MB"},
        {"half a MiB rounds up",
         [](SystemQueries& q) {
             // 0x180000 bytes is exactly 1.5 MiB. The next case is one byte less and must go down
             // to 1, so the two together pin the rounding point.
             q.AvailPhysHigh = 0;
             q.AvailPhysLow = 0x180000;
         },
         "FreeMem: ", "2 MB"},
        {"just under half a MiB",
         [](SystemQueries& q) {
             q.AvailPhysHigh = 0;
             q.AvailPhysLow = 0x17FFFF;
         },
         "FreeMem: ", "1 MB"},
        {"no memory",
         [](SystemQueries& q) {
             q.AvailPhysHigh = 0;
             q.AvailPhysLow = 0;
         },
         "FreeMem: ", "0 MB"},
        {"build with upper bits", [](SystemQueries& q) { q.BuildNumber = 0x0A280A28; }, "WinVer:", "[6.1 Build 2600]"},
        {"build with the top bit", [](SystemQueries& q) { q.BuildNumber = static_cast<std::int32_t>(0xC0001DB1u); },
         "WinVer:", "[6.1 Build 7601]"},
        {"Windows 9x",
         [](SystemQueries& q) {
             // Platforms 1 and 2 put a system name and three spaces before the bracket. The
             // baseline's 0 and the unknown 3 print the bracket alone.
             q.PlatformId = 1;
             q.MajorVersion = 4;
             q.MinorVersion = 10;
             q.BuildNumber = 2222;
         },
         "WinVer:", "Windows9x   [4.10 Build 2222]"},
        {"Windows NT",
         [](SystemQueries& q) {
             q.PlatformId = 2;
             q.MajorVersion = 10;
             q.MinorVersion = 0;
             q.BuildNumber = 19045;
         },
         "WinVer:", "Windows NT   [10.0 Build 19045]"},
        {"unknown platform", [](SystemQueries& q) { q.PlatformId = 3; }, "WinVer:", "[6.1 Build 0]"},
        {"386", [](SystemQueries& q) { q.ProcessorType = 386; }, "Processor:", "386 Class"},
        {"486", [](SystemQueries& q) { q.ProcessorType = 486; }, "Processor:", "486 Class"},
        {"586", [](SystemQueries& q) { q.ProcessorType = 586; }, "Processor:", "Pentium Class"},
        {"MIPS", [](SystemQueries& q) { q.ProcessorType = 4000; }, "Processor:", "MIPS R4000"},
        {"Alpha", [](SystemQueries& q) { q.ProcessorType = 21064; }, "Processor:", "Alpha 21064"},
        {"unknown processor", [](SystemQueries& q) { q.ProcessorType = 2200; }, "Processor:", ""},
        {"no processor code", [](SystemQueries& q) { q.ProcessorType = 0; }, "Processor:", ""},
        {"PC 83", [](SystemQueries& q) { q.KeyboardType = 1; }, "KBType:", "PC 83 key keyboard"},
        {"AT 84", [](SystemQueries& q) { q.KeyboardType = 3; }, "KBType:", "AT 84 key keyboard"},
        {"keyboard 0", [](SystemQueries& q) { q.KeyboardType = 0; }, "KBType:", "Special keyboard"},
        {"keyboard 2", [](SystemQueries& q) { q.KeyboardType = 2; }, "KBType:", "Special keyboard"},
        {"keyboard 7", [](SystemQueries& q) { q.KeyboardType = 7; }, "KBType:", "Special keyboard"},
        {"function keys", [](SystemQueries& q) { q.FunctionKeys = 24; }, "FKeys:", "24"},
        {"one core", [](SystemQueries& q) { q.NumberOfProcessors = 1; }, "Cores:", "1"},
    };
    for (const EdgeCase& c : cases) {
        // A fresh baseline for every case, so that one case's change cannot reach the next.
        SystemQueries q = TypicalSystem();
        c.change(q);
        EXPECT_EQ(Value(FormatSystemInfo(q, English), c.label), QString::fromUtf8(c.value)) << c.what;
    }
}

TEST(SysinfoM, MemoryUsesTheLocalesGrouping) {
    const SystemQueries q = TypicalSystem();
    EXPECT_EQ(Value(FormatSystemInfo(q, QLocale(QLocale::German, QLocale::Germany)), "PhysMem:"),
              QStringLiteral("16.320 MB"));
    // The pattern always groups, even where the locale's number options would not.
    EXPECT_EQ(Value(FormatSystemInfo(q, QLocale::c()), "PhysMem:"), QStringLiteral("16,320 MB"));
    // Number options are set on a copy, because English is const and shared by the other tests.
    QLocale plain = English;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    EXPECT_EQ(Value(FormatSystemInfo(q, plain), "PhysMem:"), QStringLiteral("16,320 MB"));
}

// Maps machine names to the processor codes that FormatSystemInfo turns into text. i686 shares the
// code of i586, and names without a code, the empty one included, give 0, which prints as an empty
// Processor line.
TEST(SysinfoM, ProcessorTypeForMachine) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"x86_64", 8664}, {"amd64", 8664},  {"i386", 386},  {"i486", 486},    {"i586", 586},
        {"i686", 586},    {"mips64", 4000}, {"mips", 4000}, {"alpha", 21064}, {"aarch64", 0},
        {"armv7l", 0},    {"riscv64", 0},   {"ppc64le", 0}, {"", 0},
    };
    for (const auto& [machine, code] : cases)
        EXPECT_EQ(ProcessorTypeForMachine(QLatin1String(machine)), code) << machine;
}

// The match ignores case but needs more than the "pc" prefix: "pc86" gets zeros like a model that
// is not a PC keyboard at all. Type 0 is then printed as "Special keyboard".
TEST(SysinfoM, KeyboardCodesForModel) {
    const struct {
        const char* model;
        std::int32_t type, keys;
    } cases[] = {
        {"pc105", 4, 12}, {"pc104", 4, 12},    {"pc101", 4, 12},     {"pc102", 4, 12}, {"PC105", 4, 12},
        {"pc86", 0, 0},   {"macbook79", 0, 0}, {"chromebook", 0, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        const KeyboardCodes codes = KeyboardCodesForModel(QLatin1String(c.model));
        EXPECT_EQ(codes.Type, c.type) << c.model;
        EXPECT_EQ(codes.FunctionKeys, c.keys) << c.model;
    }
}

TEST(SysinfoM, QueriesFromHostFacts) {
    platform::HostFacts facts;
    facts.OsFolder = QStringLiteral("/usr");
    facts.SystemLibraryFolder = QStringLiteral("/usr/lib/x86_64-linux-gnu");
    facts.ExecutablePath = QStringLiteral("/opt/QLXBox/QLXBox");
    // The first three numbers become major, minor and build, and the rest of the release text is
    // dropped. The build is too large for 16 bits on purpose: 70000 - 65536 = 4464.
    facts.KernelRelease = QStringLiteral("5.15.70000.1-microsoft-standard-WSL2");
    facts.Machine = QStringLiteral("x86_64");
    facts.OnlineProcessors = 16;
    // 2^32 + 2^31 bytes, so the split gives a high half of 1 and a low half with just its top bit
    // set, which reads as INT32_MIN in the signed field.
    facts.TotalPhysicalBytes = 6442450944ull;
    facts.AvailablePhysicalBytes = 17112760320ull;
    facts.KeyboardModel = QStringLiteral("pc105");
    const SystemQueries q = SystemQueriesFromHost(facts);
    EXPECT_EQ(q.TotalPhysHigh, 1);
    EXPECT_EQ(q.TotalPhysLow, INT32_MIN);
    EXPECT_EQ(q.AvailPhysHigh, 3);
    // Compared as unsigned because the stored low half is negative: its top bit is set.
    EXPECT_EQ(static_cast<std::uint32_t>(q.AvailPhysLow), 0xFC000000u);

    // The same queries go on through the formatter, which shows that splitting the byte counts and
    // joining them again loses nothing.
    const SysInfoLines lines = FormatSystemInfo(q, English);
    const QStringList values = [&] {
        QStringList v;
        for (const SysInfoLine& line : lines) v << line.Value;
        return v;
    }();
    EXPECT_EQ(values, QStringList({"/usr", "/usr/lib/x86_64-linux-gnu", "/opt/QLXBox/QLXBox",
                                   "[5.15 Build 4464]",  // 70000 keeps its low 16 bits
                                   "AMD x86/64", "16", "6,144 MB", "16,320 MB", "Enhanced 101 or 102 key keyboard",
                                   "12", ""}));  // the host facts hold no configuration file
}

TEST(SysinfoM, InstalledQueryStandsInForTheSystem) {
    int calls = 0;
    // The installed function holds a reference to the local counter, so it must be taken out again
    // before this test returns. The counter doubles as the core count: answers of 1 and then 2
    // show that QuerySystem asks anew on each call and keeps no earlier answer.
    InstallSystemQuery([&calls] {
        ++calls;
        SystemQueries q = TypicalSystem();
        q.NumberOfProcessors = calls;
        return q;
    });
    EXPECT_EQ(QuerySystem().NumberOfProcessors, 1);
    EXPECT_EQ(QuerySystem().NumberOfProcessors, 2);
    // An empty function brings back the built-in query. The counter staying at 2 below shows that
    // the installed one is no longer called.
    InstallSystemQuery({});
    // This computer's own answer: the executable is this test program.
    const SystemQueries own = QuerySystem();
    EXPECT_EQ(calls, 2);
    // Ties the test to the name of its executable: renaming the test program means changing this
    // suffix as well.
    EXPECT_TRUE(own.ModuleFileName.endsWith(QStringLiteral("windows_tests"))) << own.ModuleFileName.toStdString();
    EXPECT_GE(own.NumberOfProcessors, 1);
}

TEST(SysinfoM, TheComputersOwnQueryNamesTheConfigurationFileInUse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    gIdentity.AppFolder = dir.path() + QLatin1Char('/');
    gIdentity.AppName = QStringLiteral("QLXBox");
    // Set before the first query, which reads it. The "user" folder is never created, so the path
    // is reported whether or not the file exists.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("user")));
    EXPECT_EQ(QuerySystem().ConfigurationFile, dir.filePath("user/QLXBox/QLXBox.cfg"));
    // A QLXBoxCfg folder in the application folder takes precedence over the user's configuration
    // folder as soon as it exists. The second query sees it without any reset, so the place is
    // worked out at each call.
    ASSERT_TRUE(QDir(dir.path()).mkdir("QLXBoxCfg"));
    EXPECT_EQ(QuerySystem().ConfigurationFile, dir.filePath("QLXBoxCfg/QLXBox.cfg"));
    const SysInfoLines lines = FormatSystemInfo(QuerySystem(), English);
    EXPECT_EQ(lines.back().Label, QStringLiteral("CfgFile:"));
    EXPECT_EQ(lines.back().Value, dir.filePath("QLXBoxCfg/QLXBox.cfg"));
    // The environment and gIdentity belong to the whole process, so they are cleared for the tests
    // that run after this one.
    qunsetenv("XDG_CONFIG_HOME");
    gIdentity = AppIdentity{};
}

}  // namespace
}  // namespace qlxbox::windows
