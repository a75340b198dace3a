// The communication log on its own: time stamps and quoting, where the file lives and
// with which modes, switching on and off, the device's open and close lines, the move to
// communication.log.1 at 10 MiB, and a failing write that switches the log off once.
#include "platform/files/AtomicFile.h"
#include "platform/files/UserFolders.h"
#include "platform/system/WallClock.h"
#include "qlxbox/commands/CommandLogM.h"
#include "qlxbox/core/RunTimeError.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/CommLogM.h"
#include "qlxbox/link/USBPortM.h"
#include "tests/link/FakeLoader.h"
#include "tests/support/CommLogFixture.h"
#include "tests/support/FakeD2xx.h"
#include "tests/support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

using qlxbox::core::CommLogOn;
using qlxbox::link::SetCommLog;

// The permission bits with set-id and sticky bits included. A path that cannot be examined gives
// 0, which fails the comparisons with 0700 or 0600 below.
mode_t Mode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(CommLogText, TimeStampsAreIsoWithMillisecondsAndTheLocalOffset) {
    struct Case {
        std::int64_t msecs;
        std::int32_t offset;
        const char* text;
    };
    // The offset is in seconds and is added to the instant before the date is worked out:
    // 12:00:00.007 UTC with -12600 reads 08:30:00.007-03:30. Sixty seconds carry the last
    // millisecond of 29 February 2000 into 1 March, and -1 must fall back to the end of 1969
    // rather than give a negative fraction.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000+00:00"},
        {1797854400000, 3600, "2026-12-21T13:00:00.000+01:00"},
        {1797854400007, -12600, "2026-12-21T08:30:00.007-03:30"},
        {951868799999, 0, "2000-02-29T23:59:59.999+00:00"},
        {951868799999, 60, "2000-03-01T00:00:59.999+00:01"},
        {-1, 0, "1969-12-31T23:59:59.999+00:00"},
        {4102444800000, 0, "2100-01-01T00:00:00.000+00:00"},
        {1797854400123, 20700, "2026-12-21T17:45:00.123+05:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qlxbox::core::IsoTimestamp({c.msecs, c.offset}), QByteArray(c.text));
    }
}

// The clock is read between two readings of Qt's, so its value must lie between them, ends
// included.
TEST(CommLogText, TheSystemClockAgreesWithQt) {
    const std::int64_t before = QDateTime::currentMSecsSinceEpoch();
    const platform::WallTime now = platform::SystemWallClock().now();
    const std::int64_t after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now.MsecsSinceEpoch, before);
    EXPECT_LE(now.MsecsSinceEpoch, after);
    // Qt is asked for the offset at the logged instant, not at the present one, so a change of
    // summer time between the calls makes no difference.
    EXPECT_EQ(now.UtcOffsetSeconds, QDateTime::fromMSecsSinceEpoch(now.MsecsSinceEpoch).offsetFromUtc());
}

// Control characters and DEL become \x with two capital hexadecimal digits, while a quote or
// backslash gets a backslash before it. A command holding a carriage return and a forged log entry
// therefore stays inside its own quotes on one line. Other characters are written as UTF-8.
TEST(CommLogText, QuotedTextCannotBreakOrFakeALine) {
    struct Case {
        QString text;
        const char* quoted;
    };
    // The expected text for µA is cut into two literals because the compiler would read \xB5A as a
    // single escape.
    const Case cases[] = {
        {QStringLiteral("VdVolts = 1.25"), "\"VdVolts = 1.25\""},
        {QString(), "\"\""},
        {QStringLiteral("a\"b\\c"), "\"a\\\"b\\\\c\""},
        {QStringLiteral("x\r2026-01-01T00:00:00.000+00:00 command window \"IgRange = 2\" taken"),
         "\"x\\x0D2026-01-01T00:00:00.000+00:00 command window \\\"IgRange = 2\\\" taken\""},
        {QString::fromUtf8("\tIgRange\x7f = 1\n"), "\"\\x09IgRange\\x7F = 1\\x0A\""},
        {QString(QChar(0)) + QStringLiteral("ACTIVATE"), "\"\\x00ACTIVATE\""},
        {QString::fromUtf8("µA"),
         "\"\xC2\xB5"
         "A\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(qlxbox::core::QuotedText(c.text), QByteArray(c.quoted));
    }
}

// An absolute XDG_STATE_HOME wins, with or without a slash at its end. Unset, empty or relative,
// it gives way to .local/state under HOME.
TEST(CommLogPlace, FolderAndFileFromTheEnvironment) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/lab");
    struct Case {
        const char* state;  // nullptr: unset
        const char* folder;
    };
    const Case cases[] = {
        {"/srv/state", "/srv/state/QLXBox"},
        {"/srv/state/", "/srv/state/QLXBox"},
        {nullptr, "/home/lab/.local/state/QLXBox"},
        {"", "/home/lab/.local/state/QLXBox"},
        {"relative/state", "/home/lab/.local/state/QLXBox"},  // not absolute: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.state) qputenv("XDG_STATE_HOME", c.state);
        else qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(qlxbox::core::CommLogFolder(), QString::fromLatin1(c.folder));
        EXPECT_EQ(qlxbox::core::CommLogPath(), QString::fromLatin1(c.folder) + QStringLiteral("/communication.log"));
    }
    qputenv("HOME", home);
    // qgetenv gives an empty array for an unset variable, so one that was unset comes back as
    // empty. The log's folder treats both alike, as the cases above show.
    qputenv("XDG_STATE_HOME", saved);
}

// Records what the log reports through gShowCommLog and undoes global state after a test. The
// destructor body runs before the members are destroyed, so the log is switched off while its
// folder and the message boxes still exist.
class CommLog : public ::testing::Test {
protected:
    CommLog() {
        qlxbox::core::gShowCommLog = [](bool on) { Shown().push_back(on); };
    }
    ~CommLog() override {
        SetCommLog(false);
        qlxbox::core::gShowCommLog = nullptr;
        // Cleared after the switch-off above, which calls the hook once more; otherwise that entry
        // would turn up in the next test's record.
        Shown().clear();
        // Takes back the table of file calls that a test may have installed from a local variable
        // of its own.
        platform::InstallFileCalls(nullptr);
    }
    // The hook captures nothing and so cannot reach the fixture object. Its record is a static
    // shared by the tests, which is why the destructor has to empty it.
    static std::vector<bool>& Shown() {
        static std::vector<bool> shown;
        return shown;
    }

    testsupport::CommLogFixture log;
    testsupport::ScriptedMessageBoxes boxes;
};

TEST_F(CommLog, OffByDefaultAndWritesNothing) {
    EXPECT_FALSE(CommLogOn());
    qlxbox::commands::LogCommand({}, QStringLiteral("IgRange = 1"), qlxbox::commands::CommandOutcome::Taken);
    qlxbox::link::LogDeviceClose(0);
    EXPECT_FALSE(QFileInfo::exists(log.logPath()));
    // Not even the folder may appear, so creating it belongs to switching on and not to logging a
    // line.
    EXPECT_FALSE(QFileInfo::exists(log.state.path() + QStringLiteral("/QLXBox")));
}

TEST_F(CommLog, OnCreatesPrivateFoldersAndFileAndOffClosesIt) {
    // Both the state folder and the program's folder are made, each 0700.
    qputenv("XDG_STATE_HOME", QFile::encodeName(log.state.path() + QStringLiteral("/state")));
    const QString path = log.state.path() + QStringLiteral("/state/QLXBox/communication.log");
    SetCommLog(true);
    ASSERT_TRUE(CommLogOn());
    EXPECT_EQ(Mode(log.state.path() + QStringLiteral("/state")), 0700u);
    EXPECT_EQ(Mode(log.state.path() + QStringLiteral("/state/QLXBox")), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    qlxbox::commands::LogCommand({}, QStringLiteral("IgRange = 1"), qlxbox::commands::CommandOutcome::Taken);
    // No flush is asked for in this test, so switching off must itself write out the waiting lines
    // before it closes the file.
    SetCommLog(false);
    EXPECT_FALSE(CommLogOn());
    qlxbox::commands::LogCommand({}, QStringLiteral("IgRange = 2"), qlxbox::commands::CommandOutcome::Taken);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    // The stamps advance by one millisecond per line. "IgRange = 2" came after the switch-off and
    // leaves no trace, neither in the file nor after "log off".
    EXPECT_EQ(file.readAll(), "2026-12-21T13:00:00.000+01:00 log on pid=" + pid +
                                  "\n"
                                  "2026-12-21T13:00:00.001+01:00 command window \"IgRange = 1\" taken\n"
                                  "2026-12-21T13:00:00.002+01:00 log off\n");
    EXPECT_EQ(Shown(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(boxes.shown.empty());
}

// The folder is given 0750 explicitly because the mode mkdir leaves depends on the umask. Reading
// by the group is accepted and left as it is; the private 0700 is for folders the log makes
// itself.
TEST_F(CommLog, AnExistingFolderKeepsItsModeAndTheLogIsAppended) {
    ASSERT_TRUE(QDir(log.state.path()).mkdir(QStringLiteral("QLXBox")));
    ASSERT_TRUE(QFile::setPermissions(
        log.state.path() + QStringLiteral("/QLXBox"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    {
        // The inner block closes this file, so its line is on disk before the log opens the same
        // path to append.
        QFile old(log.logPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier line\n");
    }
    SetCommLog(true);
    SetCommLog(false);
    EXPECT_EQ(Mode(log.state.path() + QStringLiteral("/QLXBox")), 0750u);
    const QByteArrayList lines = log.lines();
    // The earlier line, "log on" and "log off": a log that truncated the file would leave two.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(lines[1].endsWith(" log on pid=" + QByteArray::number(QCoreApplication::applicationPid())));
}

// Switching on creates the file, but even its own "log on" line stays in memory. The flush then
// writes both lines in the order they were logged.
TEST_F(CommLog, LinesWaitInMemoryUntilTheFlush) {
    SetCommLog(true);
    qlxbox::link::LogDeviceClose(0);
    QFile file(log.logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 0);  // nothing written yet: no system call per line
    qlxbox::core::FlushCommLog();
    EXPECT_EQ(log.events(), (QByteArrayList{"log on pid=" + QByteArray::number(QCoreApplication::applicationPid()),
                                            "device close status=0"}));
}

TEST_F(CommLog, EachLineHasItsOwnTimeAcrossSecondsAndOffsets) {
    struct Step {
        std::int64_t msecs;
        std::int32_t offset;
        const char* stamp;
    };
    // The steps are chosen to catch a stamp carried over from the line before: a new second, the
    // same instant with another offset, a clock set back to before 1970, and years with five
    // digits.
    const Step steps[] = {
        {1797854399998, 3600, "2026-12-21T12:59:59.998+01:00"},  // "log on"
        {1797854399999, 3600, "2026-12-21T12:59:59.999+01:00"},
        {1797854400000, 3600, "2026-12-21T13:00:00.000+01:00"},
        {1797854400000, 7200, "2026-12-21T14:00:00.000+02:00"},
        {1797854400050, 7200, "2026-12-21T14:00:00.050+02:00"},
        {-1, 0, "1969-12-31T23:59:59.999+00:00"},
        {253402300800000, 0, "10000-01-01T00:00:00.000+00:00"},
        {253402300800001, 0, "10000-01-01T00:00:00.001+00:00"},
    };
    for (const Step& step : steps) {
        log.clock.msecs = step.msecs;
        log.clock.offsetSeconds = step.offset;
        // Comparing addresses finds the first step, which works because the loop variable is a
        // reference into the array. That step's line is the "log on" itself, so there are as many
        // lines as steps.
        if (&step == steps) SetCommLog(true);
        else qlxbox::link::LogDeviceClose(0);
    }
    const QByteArrayList lines = log.lines();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(steps)));
    // The space after the stamp makes sure that it ends there and has no further digits.
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(QByteArray(steps[i].stamp) + ' ')) << lines[i].toStdString();
}

TEST_F(CommLog, TheFlushTimerWritesTheLinesOut) {
    SetCommLog(true);
    qlxbox::link::LogDeviceClose(4);
    QFile file(log.logPath());
    QElapsedTimer waited;
    waited.start();
    // A QFileInfo keeps the size it has read, so a new one is made each round. The event loop has
    // to run for the timer to fire, and the five seconds end the wait if it never does.
    while (QFileInfo(log.logPath()).size() == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // The stopwatch starts after the lines were logged and a timer may fire a little early, hence
    // the 50 ms of slack. A much shorter wait would mean the lines were not held back.
    EXPECT_GE(waited.elapsed(), qlxbox::core::CommLogFlushMs - 50);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith(" device close status=4\n"));
}

TEST_F(CommLog, SwitchingToTheStateInForceOnlyShowsIt) {
    SetCommLog(false);
    SetCommLog(true);
    SetCommLog(true);
    // The hook hears of all three calls, including the two that change nothing, so a display that
    // was switched by hand is put right again.
    EXPECT_EQ(Shown(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(log.events().size(), 1);  // one "log on"
}

// Follows the link through success and failure. A close is an event when a device was open, and an
// open that fails names the driver call that failed.
TEST_F(CommLog, DeviceOpenAndCloseWithTheDriversStatus) {
    testsupport::FakeD2xx fake;
    qlxbox::core::gLink = qlxbox::core::DeviceLink{};
    SetCommLog(true);
    // The quotes in the serial number check that it goes through the same quoting as command text.
    qlxbox::core::gLink.SerialNumber = QStringLiteral("QLXBox \"Control\"");
    qlxbox::link::OpenDeviceLink();  // no device open yet: the close before the open is no event
    qlxbox::link::CloseDeviceLink();
    // With a port number set the device is opened by index, and the log says index=2 although the
    // serial number is still there.
    qlxbox::core::gLink.PortNumber = 2;
    // This call comes after the device has been opened, so its error is logged but the link stays
    // open. The close that follows is therefore an event.
    fake.status["SetLatencyTimer"] = d2xx::FT_IO_ERROR;
    qlxbox::link::OpenDeviceLink();
    // Although the driver refuses this close, the link counts as closed afterwards: the next open
    // logs no close before it.
    fake.status["Close"] = d2xx::FT_INVALID_HANDLE;
    qlxbox::link::CloseDeviceLink();
    // The latency error is still set, but opening fails first, so FT_Open is the call named.
    fake.status["Open"] = d2xx::FT_DEVICE_NOT_FOUND;
    qlxbox::link::OpenDeviceLink();
    qlxbox::link::CloseDeviceLink();  // nothing open: no event
    qlxbox::core::gLink = qlxbox::core::DeviceLink{};

    const QByteArrayList events = log.events();
    // "log on", then open, close, open, close and the failed open. The two closes with nothing
    // open add none.
    ASSERT_EQ(events.size(), 6);
    EXPECT_EQ(events[1], "device open serial=\"QLXBox \\\"Control\\\"\" status=0");
    EXPECT_EQ(events[2], "device close status=0");
    EXPECT_EQ(events[3], "device open index=2 status=4 call=FT_SetLatencyTimer");
    EXPECT_EQ(events[4], "device close status=1");
    EXPECT_EQ(events[5], "device open index=2 status=2 call=FT_Open");
}

// Without the driver there is no status to log, so the entry carries the run-time error's number
// and text. It must be written even though the error goes on to the caller.
TEST_F(CommLog, AMissingDriverIsLoggedAsTheOpensError) {
    testsupport::FakeLoader loader;
    loader.outcome = platform::LoadOutcome::NotFound;
    qlxbox::core::gLink = qlxbox::core::DeviceLink{};
    SetCommLog(true);
    EXPECT_THROW(qlxbox::link::OpenDeviceLink(), qlxbox::core::RunTimeError);
    const QByteArrayList events = log.events();
    ASSERT_EQ(events.size(), 2);
    // Checked up to the colon; what follows depends on the file the loader looked for.
    EXPECT_TRUE(events[1].startsWith("device open error=53 \"File not found: ")) << events[1].toStdString();
    qlxbox::core::gLink = qlxbox::core::DeviceLink{};
}

TEST_F(CommLog, AFileThatWouldPassTenMebibytesMovesToDotOne) {
    ASSERT_EQ(platform::MakePrivateFolders(log.state.path() + QStringLiteral("/QLXBox")), 0);
    // The stamp ends in .001 because "log on" takes the clock's first reading and this line the
    // second.
    const QByteArray line = "2026-12-21T13:00:00.001+01:00 device close status=0\n";
    {
        // Sparse: as big as the limit allows before this line, in no time.
        QFile old(log.logPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Sixty bytes are left. "log on" takes 42 bytes plus the digits of the process id, so 47
        // with five digits, which fits and leaves 13. The close line needs 52 and would pass the
        // limit.
        ASSERT_TRUE(old.resize(qlxbox::core::CommLogLimitBytes - 60));
        QFile older(log.logPath() + QStringLiteral(".1"));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        // An earlier .1 already exists, so the move has to replace it rather than fail.
        older.write("the oldest lines\n");
    }
    SetCommLog(true);                 // its line still fits
    qlxbox::link::LogDeviceClose(0);  // this one would pass the limit: the file moves first
    qlxbox::core::FlushCommLog();

    EXPECT_LE(QFileInfo(log.logPath() + QStringLiteral(".1")).size(), qlxbox::core::CommLogLimitBytes);
    QFile moved(log.logPath() + QStringLiteral(".1"));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // Skips the sparse part and reads from where the log began to append. Finding "log on" last
    // shows that the line was written before the move and went along with it.
    ASSERT_TRUE(moved.seek(qlxbox::core::CommLogLimitBytes - 60));
    EXPECT_TRUE(
        moved.readAll().endsWith(" log on pid=" + QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
    // The new file starts with the line that did not fit, neither lost nor cut in two, and no
    // second "log on" stands before it.
    EXPECT_EQ(log.lines(), QByteArrayList{line.chopped(1)});
    EXPECT_EQ(Mode(log.logPath()), 0600u);
    EXPECT_TRUE(CommLogOn());
    EXPECT_TRUE(boxes.shown.empty());
}

// Files() with a write that fails as a full disk does.
ssize_t FullDisk(int, const void*, size_t) {
    // The message takes its reason and number from errno, so it has to be set before the failure
    // is returned.
    errno = ENOSPC;
    return -1;
}

TEST_F(CommLog, AFailedWriteSwitchesTheLogOffWithOneBoxThatHoldsUpNothing) {
    SetCommLog(true);
    // A copy of the real calls with one entry changed, installed after the log has opened its
    // file. Opening succeeds, and the write is what fails.
    platform::FileCalls calls = platform::RealFileCalls();
    calls.Write = FullDisk;
    platform::InstallFileCalls(&calls);
    qlxbox::link::LogDeviceClose(0);
    // Logging the line above only stores it; the failure comes to light here, at the write.
    qlxbox::core::FlushCommLog();
    EXPECT_FALSE(CommLogOn());
    // Once off, the log takes no more lines, so this flush has nothing to write and cannot bring
    // up a second box.
    qlxbox::link::LogDeviceClose(0);
    qlxbox::core::FlushCommLog();
    SetCommLog(false);

    ASSERT_EQ(boxes.notified.size(), 1u);
    EXPECT_EQ(boxes.shown.size(), 1u);  // modeless: nobody waited for an answer
    EXPECT_EQ(boxes.notified[0].title, QStringLiteral("QLXBox - Communication Log"));
    EXPECT_EQ(boxes.notified[0].icon, platform::MsgIcon::Error);
    EXPECT_EQ(boxes.notified[0].text, QStringLiteral("The communication log is now off.\nWriting ") + log.logPath() +
                                          QStringLiteral(" failed: No space left on device (error ") +
                                          QString::number(ENOSPC) + QLatin1Char(')'));
    // True from switching on, false from the failed write, and false again from the explicit
    // switch-off, which reports the state though nothing changes.
    EXPECT_EQ(Shown(), (std::vector<bool>{true, false, false}));
}

// A state folder that others may write in could hold a folder or file of theirs: the log
// stays off and its one message names why.
TEST_F(CommLog, AStateFolderThatOthersMayWriteLeavesTheLogOff) {
    // chmod sets the mode exactly, whatever the umask is, so the message can be compared with 0777
    // written out.
    ASSERT_EQ(::chmod(QFile::encodeName(log.state.path()).constData(), 0777), 0);
    SetCommLog(true);
    EXPECT_FALSE(CommLogOn());
    ASSERT_EQ(boxes.notified.size(), 1u);
    EXPECT_EQ(boxes.notified[0].text, QStringLiteral("The communication log is now off.\nOpening ") + log.logPath() +
                                          QStringLiteral(" failed: folder ") + log.state.path() +
                                          QStringLiteral(" may be written by group or others (mode 0777) (error ") +
                                          QString::number(EPERM) + QLatin1Char(')'));
    // The check comes before anything is made: a refused state folder is left without the log's
    // own folder.
    EXPECT_FALSE(QDir(log.state.path() + QStringLiteral("/QLXBox")).exists());
}

// Without XDG_STATE_HOME, HOME and an account entry there is no place for the log: the
// message says what is missing instead of naming an empty path. Runs in a child under a
// uid that has no account.
TEST(CommLogWithoutHome, TheMessageNamesWhatIsMissing) {
    constexpr uid_t noAccount = 54321;
    // Changing to another uid takes root, and the uid must have no account, since an account entry
    // could supply a home folder and with it a place for the log.
    if (::geteuid() != 0 || ::getpwuid(noAccount)) GTEST_SKIP() << "needs root and a uid without an account";
    // This style starts the test program afresh for the child instead of going on in a plain fork,
    // which is unreliable once threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. The child ends with 0 if the expected message came, 1 if it did not and 2 if the ids
    // could not be changed. The change of user and environment stays in the child.
    EXPECT_EXIT(
        {
            testsupport::ScriptedMessageBoxes boxes;
            if (::setgid(noAccount) != 0 || ::setuid(noAccount) != 0) ::_exit(2);
            qunsetenv("HOME");
            qunsetenv("XDG_STATE_HOME");
            SetCommLog(true);
            const bool told =
                !CommLogOn() && boxes.notified.size() == 1 &&
                boxes.notified[0].text == QStringLiteral(
                                              "The communication log is now off.\nIt has no folder: neither "
                                              "XDG_STATE_HOME nor HOME is set to an absolute path, and the account "
                                              "has no home folder.");
            if (!told && !boxes.notified.empty()) std::fprintf(stderr, "%s\n", qPrintable(boxes.notified[0].text));
            ::_exit(told ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A file where the log's folder or the state folder itself belongs: "Not a directory".
TEST_F(CommLog, AFolderThatCannotBeMadeLeavesTheLogOff) {
    const QString stateFile = log.state.path() + QStringLiteral("/file");
    // The first round puts the file where QLXBox/ belongs under the fixture's state folder. The
    // second points XDG_STATE_HOME at a file, so the obstacle lies one level higher.
    for (const bool stateIsAFile : {false, true}) {
        SCOPED_TRACE(stateIsAFile ? "XDG_STATE_HOME names a file" : "a file where QLXBox/ belongs");
        const QString blocked = stateIsAFile ? stateFile : log.state.path() + QStringLiteral("/QLXBox");
        {
            QFile blocker(blocked);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        if (stateIsAFile) qputenv("XDG_STATE_HOME", QFile::encodeName(stateFile));
        // Empties the record so that the count below is this round's own message.
        boxes.notified.clear();
        SetCommLog(true);
        EXPECT_FALSE(CommLogOn());
        ASSERT_EQ(boxes.notified.size(), 1u);
        // Two paths appear: the log file that was wanted and the item that stood in the way. In
        // the second round these are file/QLXBox/communication.log and file, both under the state
        // folder.
        EXPECT_EQ(boxes.notified[0].text, QStringLiteral("The communication log is now off.\nOpening ") +
                                              qlxbox::core::CommLogPath() + QStringLiteral(" failed: ") + blocked +
                                              QStringLiteral(": Not a directory (error ") + QString::number(ENOTDIR) +
                                              QLatin1Char(')'));
    }
    // A switch-on that fails reports false and never true, so a display of the switch falls back
    // to off.
    EXPECT_EQ(Shown(), (std::vector<bool>{false, false}));
}

}  // namespace
