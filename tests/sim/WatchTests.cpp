// The instrument reads its settings again only when they changed: changes that keep the
// environment's size, that come through putenv or a new environment array, and a
// control file replaced by another of the same size and times must still be seen.
#include "tests/sim/SimHarness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace simtest {
namespace {

const std::vector<std::uint8_t> Frame2048 =
    Bytes("15 35 25 65 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 05 45 55");

const char* const Pads[] = {"SIMTEST_PAD_A", "SIMTEST_PAD_B", "SIMTEST_PAD_C", "SIMTEST_PAD_D"};

class WatchTest : public SimTest {
protected:
    void TearDown() override {
        for (const char* pad : Pads) unsetenv(pad);
        SimTest::TearDown();
    }

    // The status of a write of one frame on a handle opened and closed around it.
    FT_STATUS WriteStatus() {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(Sim().Open(0, &h), 0u);
        const FT_STATUS status = Write(h, Frame2048);
        Sim().Close(h);
        return status;
    }
};

struct EnvironmentCase {
    const char* name;
    std::function<void()> prepare;  // the instrument looks at the environment after this
    FT_STATUS before;
    std::function<void()> change;
    FT_STATUS after;
};

TEST_F(WatchTest, EveryWayOfChangingTheEnvironmentIsSeen) {
    const EnvironmentCase cases[] = {
        // The same number of entries, and the one before the new entry as it was.
        {"a fault set where another variable went", [] { setenv(Pads[0], "1", 1); }, 0,
         [] {
             unsetenv(Pads[0]);
             setenv("QLXSIM_FAULT", "writefail", 1);
         },
         4},
        // Entries after the fault removed and one of them added again with its old
        // text, which glibc stores as the same pointer: only the new entry between differs.
        {"a fault set between entries that went and came back",
         [] {
             setenv(Pads[1], "1", 1);
             setenv(Pads[2], "1", 1);
         },
         0,
         [] {
             unsetenv(Pads[1]);
             setenv("QLXSIM_FAULT", "writefail", 1);
             unsetenv(Pads[2]);
             setenv(Pads[2], "1", 1);
         },
         4},
        {"a fault cleared by setting it back to an earlier text",
         [] {
             setenv("QLXSIM_FAULT", "", 1);
             setenv("QLXSIM_FAULT", "writefail", 1);
         },
         4, [] { setenv("QLXSIM_FAULT", "", 1); }, 0},
        {"a fault removed while a later variable came", [] { setenv("QLXSIM_FAULT", "writefail", 1); }, 4,
         [] {
             unsetenv("QLXSIM_FAULT");
             setenv(Pads[3], "1", 1);
         },
         0},
        {"a fault given to putenv", [] {}, 0,
         [] {
             static char entry[] = "QLXSIM_FAULT=writefail:10";
             putenv(entry);
         },
         10},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(WriteStatus(), c.before) << "before the change";
        c.change();
        EXPECT_EQ(WriteStatus(), c.after);
        unsetenv("QLXSIM_FAULT");
        for (const char* pad : Pads) unsetenv(pad);
        EXPECT_EQ(WriteStatus(), 0u) << "after the reset";
    }
}

TEST_F(WatchTest, ANewEnvironmentArrayIsSeen) {
    char** const saved = environ;
    char fault[] = "QLXSIM_FAULT=writefail:11";
    char* faulty[] = {fault, nullptr};
    char* empty[] = {nullptr};
    FT_HANDLE h = OpenIndex(0);

    environ = faulty;
    const FT_STATUS withFault = Write(h, Frame2048);
    environ = empty;
    const FT_STATUS withNone = Write(h, Frame2048);
    environ = nullptr;
    const FT_STATUS withNull = Write(h, Frame2048);
    environ = faulty;
    const FT_STATUS withFaultAgain = Write(h, Frame2048);
    environ = saved;

    EXPECT_EQ(withFault, 11u);
    EXPECT_EQ(withNone, 0u);
    EXPECT_EQ(withNull, 0u);
    EXPECT_EQ(withFaultAgain, 11u);
    EXPECT_EQ(Write(h, Frame2048), 0u);
}

void CopyTimes(const std::string& from, const std::string& to) {
    struct stat status {};
    ASSERT_EQ(::stat(from.c_str(), &status), 0);
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

// A text read within a few milliseconds of the file's last change is read again at every
// call whatever the file's status says; once that is past, the status alone decides.
void LetTheFileSettle() { ::usleep(100000); }

TEST_F(WatchTest, AControlFileReplacedByOneOfTheSameSizeAndTimesIsRead) {
    const std::string control = Path("control").toStdString();
    const std::string next = Path("control.next").toStdString();
    WriteControl("shortwrite=3");
    LetTheFileSettle();
    FT_HANDLE h = OpenIndex(0);
    FT_DWORD n = 0;
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 3u);

    std::ofstream(next, std::ios::trunc) << "shortwrite=4";
    CopyTimes(control, next);
    ASSERT_EQ(std::rename(next.c_str(), control.c_str()), 0);
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 4u);

    LetTheFileSettle();
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 4u);
    // Rewritten in place with its old modification time put back.
    std::ofstream(next, std::ios::trunc) << "shortwrite=4";
    CopyTimes(control, next);
    std::ofstream(control, std::ios::trunc) << "shortwrite=5";
    CopyTimes(next, control);
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 5u);
}

TEST_F(WatchTest, AControlFileNamedAnewIsRead) {
    const std::string other = Path("other").toStdString();
    WriteControl("shortwrite=3");
    std::ofstream(other, std::ios::trunc) << "shortwrite=6";
    FT_HANDLE h = OpenIndex(0);
    FT_DWORD n = 0;
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 3u);
    setenv("QLXSIM_CONTROL", other.c_str(), 1);
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 6u);
    unsetenv("QLXSIM_CONTROL");
    ASSERT_EQ(Write(h, Frame2048, &n), 0u);
    EXPECT_EQ(n, 27u);
}

}  // namespace
}  // namespace simtest
