// This computer's facts: the parsers against fixed texts, and the live queries.
#include "platform/system/HostFacts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace platform {
namespace {

// Checks pure text parsers for the kernel release, the available memory and the keyboard model on
// fixed strings, where a missing or malformed value must give a defined result and not an error. A
// last test runs the real query and compares it with what Qt and sysconf report for the same
// process. The tests share no state and can run in any order.
TEST(HostFacts, ParseKernelRelease) {
    // The release ends at the first dash, so "6.8-rc1.5" keeps build 0 and not 5. A number too
    // large for 32 bits saturates, and parsing goes on: "99999999999.1.2" still gives minor 1 and
    // build 2.
    const struct {
        const char* release;
        std::uint32_t major, minor, build;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"4.19.0", 4, 19, 0},
        {"6.8-rc1", 6, 8, 0},
        {"6.8-rc1.5", 6, 8, 0},
        {"3.10.0-1160.el7.x86_64", 3, 10, 0},
        {"2.6.32.71", 2, 6, 32},
        {"5.4.70000", 5, 4, 70000},
        {"6", 6, 0, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"99999999999.1.2", 0xFFFFFFFFu, 1, 2},
    };
    for (const auto& c : cases) {
        const KernelVersion v = ParseKernelRelease(QLatin1String(c.release));
        EXPECT_EQ(v.Major, c.major) << c.release;
        EXPECT_EQ(v.Minor, c.minor) << c.release;
        EXPECT_EQ(v.Build, c.build) << c.release;
    }
}

TEST(HostFacts, MemAvailable) {
    const QString meminfo = QStringLiteral(
        "MemTotal:       16311512 kB\nMemFree:         1234567 kB\nMemAvailable:   10485760 kB\nBuffers: 1 kB\n");
    // The kernel states kB and the result is in bytes: 10485760 * 1024 = 10737418240, which needs
    // 64 bits.
    EXPECT_EQ(MemAvailableBytes(meminfo), 10485760ll * 1024);
    // A missing line gives -1, which stays distinct from a true 0.
    EXPECT_EQ(MemAvailableBytes(QStringLiteral("MemTotal: 1 kB\nMemFree: 2 kB\n")), -1);
    EXPECT_EQ(MemAvailableBytes(QString()), -1);
}

TEST(HostFacts, KeyboardModelTexts) {
    // The explicit length of 40 keeps the embedded NULs, since a length taken from the C string
    // would stop after "evdev". The model is the second NUL-separated field.
    EXPECT_EQ(XkbModelFromRulesNames(QByteArray("evdev\0pc105\0us,de\0\0grp:alt_shift_toggle\0", 40)),
              QStringLiteral("pc105"));
    EXPECT_EQ(XkbModelFromRulesNames(QByteArray("evdev", 5)), QString());
    EXPECT_EQ(XkbModelFromRulesNames(QByteArray()), QString());
    EXPECT_EQ(XkbModelFromKeyboardFile(
                  QStringLiteral("# KEYBOARD CONFIGURATION FILE\n\nXKBMODEL=\"pc104\"\nXKBLAYOUT=\"us\"\n")),
              QStringLiteral("pc104"));
    EXPECT_EQ(XkbModelFromKeyboardFile(QStringLiteral("XKBMODEL=pc86\n")), QStringLiteral("pc86"));
    EXPECT_EQ(XkbModelFromKeyboardFile(QStringLiteral("XKBLAYOUT=\"de\"\n")), QString());
    EXPECT_EQ(XkbModelFromKeyboardFile(QStringLiteral("#XKBMODEL=\"pc105\"\n")), QString());
}

TEST(HostFacts, LiveQueries) {
    const HostFacts facts = QueryHostFacts();
    // Both sides are made canonical so that a symlink in either path does not matter.
    EXPECT_EQ(QFileInfo(facts.ExecutablePath).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_TRUE(QDir(facts.OsFolder).exists());
    EXPECT_TRUE(QFileInfo::exists(facts.SystemLibraryFolder + QStringLiteral("/libc.so.6")))
        << facts.SystemLibraryFolder.toStdString();
    EXPECT_FALSE(facts.KernelRelease.isEmpty());
    EXPECT_FALSE(facts.Machine.isEmpty());
    EXPECT_EQ(facts.OnlineProcessors, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(facts.TotalPhysicalBytes, 0u);
    EXPECT_GT(facts.AvailablePhysicalBytes, 0u);
    EXPECT_LE(facts.AvailablePhysicalBytes, facts.TotalPhysicalBytes);
}

}  // namespace
}  // namespace platform
