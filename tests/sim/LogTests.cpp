// The log stays valid JSON whatever the texts hold, costs nothing when off, and can be
// shared by several processes.
#include "tests/sim/SimHarness.h"

#include <QDir>

#include <sys/wait.h>
#include <unistd.h>

namespace simtest {
namespace {

// Checks the instrument's log from outside: its encoding of odd bytes, its absence when switched
// off, its failure to open, and its use by several processes at once. The tests make driver calls
// and then read the file back through Log or RawLog. Log parses every line, so a damaged or
// interleaved line fails a test even where only counts are compared.
TEST_F(SimTest, AwkwardTextsStayValidJson) {
    // Quote, backslash, controls, DEL and bytes that are not UTF-8.
    // The list's own escape doubles the backslash.
    const std::string serial = "q\"b\\\x01\t\n";
    const std::string description = "caf\xE9 \x7F\xFF end";
    setenv("QLXSIM_DEVICES", ("q\"b\\\\\x01\t\n|" + description).c_str(), 1);
    FT_DWORD flags, type, id, loc;
    char s[16], d[64];
    FT_HANDLE h;
    ASSERT_EQ(Sim().GetDeviceInfoDetail(0, &flags, &type, &id, &loc, s, d, &h), 0u);
    // OpenEx takes a non-const pointer, hence the copy. It holds the single backslash of the
    // parsed serial, not the doubled one of the list.
    std::string wanted = serial;
    FT_HANDLE opened = nullptr;
    ASSERT_EQ(Sim().OpenEx(wanted.data(), 1, &opened), 0u);
    opened_.push_back(opened);

    const auto details = Log("detail");  // every line is checked to parse
    ASSERT_EQ(details.size(), 1u);
    // Latin-1 maps each byte to the code point of the same value, so byte E9 has to be logged as
    // U+00E9 and not as a replacement character.
    EXPECT_EQ(details[0].value("serial").toString(), QString::fromLatin1(serial.c_str()));
    EXPECT_EQ(details[0].value("description").toString(), QString::fromLatin1(description.c_str()));
    EXPECT_EQ(Log("openex")[0].value("serial").toString(), QString::fromLatin1(serial.c_str()));
    for (const std::string& line : RawLog()) {
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
        }
    }
}

TEST_F(SimTest, NoLogFileWithoutQlxsimLog) {
    unsetenv("QLXSIM_LOG");
    FT_HANDLE h = OpenIndex(0);
    ASSERT_EQ(Write(h, Bytes("15 35 25")), 0u);
    ASSERT_EQ(Sim().Close(h), 0u);
    setenv("QLXSIM_LOG", "", 1);
    FT_DWORD count = 0;
    ASSERT_EQ(Sim().CreateDeviceInfoList(&count), 0u);
    // Looks at the folder and not just at sim.log, so a file created under another visible name is
    // noticed too.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(SimTest, AnUnwritableLogDoesNotDisturbTheCalls) {
    // The parent folders do not exist, so simply opening this path for writing fails.
    setenv("QLXSIM_LOG", Path("missing/folder/sim.log").toLocal8Bit().constData(), 1);
    FT_HANDLE h = OpenIndex(0);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(Write(h, Bytes("15 35 25")), 0u);
}

TEST_F(SimTest, SeveralProcessesShareOneLog) {
    constexpr int Children = 4;
    constexpr int Frames = 150;
    const std::vector<std::uint8_t> frame =
        Bytes("1F 3F 2F 6F 0F 4F 0F 4F 2F 6F 2F 6F 2F 6F 2F 6F 2F 6F 0F 4F 2F 6F 0F 4F 0F 4F 5F");
    std::vector<pid_t> pids;
    for (int c = 0; c < Children; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            FT_HANDLE h = nullptr;
            // The child counts failures and reports them through its exit status, because a failed
            // EXPECT in the child would not reach the parent's test result.
            int failures = Sim().Open(0, &h) != 0;
            std::vector<std::uint8_t> copy = frame;
            for (int i = 0; i < Frames; ++i) {
                FT_DWORD n = 0;
                failures += Sim().Write(h, copy.data(), 27, &n) != 0;
            }
            // _exit skips destructors and exit handlers. A normal exit could run the parent's test
            // cleanup a second time, in the child.
            _exit(failures == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto log = Log();
    // Each child logs one open and, per frame, a write line and a dac line: 4 * (1 + 2 * 150) =
    // 1204. No child closes its handle, so there are no close lines.
    EXPECT_EQ(log.size(), static_cast<std::size_t>(Children * (1 + 2 * Frames)));
    EXPECT_EQ(Log("dac").size(), static_cast<std::size_t>(Children * Frames));
    for (const QJsonObject& o : Log("dac")) EXPECT_EQ(o.value("code").toInt(), 2548);
}

}  // namespace
}  // namespace simtest
