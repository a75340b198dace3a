// Whole-file replacement: a save that fails at any step keeps the old file and reports
// the errno of the step; a save that works replaces the file and keeps its access bits.
#include "platform/files/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// None lets all calls through. The lambdas in FaultyCalls capture nothing, so they read the chosen
// fault from gFailAt and leave their records in the globals below, which SetUp resets for each
// test.
enum class Step { None, Open, Write, Fsync, Close, Rename };

// The fault being injected, and what the calls saw.
Step gFailAt = Step::None;
// Counts only while gFailAt is Write. A test that runs several faults must set it back to zero
// before each save, or the first write of the next save would fail outright instead of going
// through short.
int gWrites = 0;
// Holds the path of the latest Open alone, so tests read it right after open(), before a later
// call can overwrite it.
std::string gOpened;
std::vector<std::string> gSteps;  // "rename", "fsync file", "fsync folder", in order

// Starts from the real table, so an entry not replaced here keeps its real behaviour. Each
// replacement forwards to the real call unless its own step is the one chosen to fail.
platform::FileCalls FaultyCalls() {
    platform::FileCalls c = platform::RealFileCalls();
    c.Open = [](const char* path, int flags, mode_t mode) {
        gOpened = path;
        if (gFailAt == Step::Open) {
            errno = EACCES;
            return -1;
        }
        return platform::RealFileCalls().Open(path, flags, mode);
    };
    // The first write goes through short, the second fails: a disk that fills mid-way.
    c.Write = [](int fd, const void* buffer, size_t count) -> ssize_t {
        // The counter moves only when the fault is Write, because && stops early. A request for 30
        // bytes first passes on 15 and returns that short count; the call that follows gets
        // ENOSPC.
        if (gFailAt == Step::Write && ++gWrites > 1) {
            errno = ENOSPC;
            return -1;
        }
        return platform::RealFileCalls().Write(fd, buffer, gFailAt == Step::Write ? count / 2 : count);
    };
    c.Fsync = [](int fd) {
        // The call gets a bare descriptor, so its file type is the only way to tell the flush of
        // the file from the flush of the folder.
        struct stat info {};
        ::fstat(fd, &info);
        gSteps.push_back(S_ISDIR(info.st_mode) ? "fsync folder" : "fsync file");
        // A save flushes its file before the rename, so this fault strikes while the old file is
        // still in place.
        if (gFailAt == Step::Fsync) {
            errno = EIO;
            return -1;
        }
        return platform::RealFileCalls().Fsync(fd);
    };
    c.Close = [](int fd) {
        // The descriptor is really closed before the fault is reported, so a test of a failing
        // close leaks none.
        const int r = platform::RealFileCalls().Close(fd);
        if (gFailAt == Step::Close) {
            errno = EDQUOT;
            return -1;
        }
        return r;
    };
    c.Rename = [](const char* from, const char* to) {
        // Recorded before the fault is checked, so a refused rename is listed as well.
        gSteps.push_back("rename");
        if (gFailAt == Step::Rename) {
            errno = EBUSY;
            return -1;
        }
        return platform::RealFileCalls().Rename(from, to);
    };
    return c;
}

// Gives each test a temporary folder of its own and puts the faulty calls in for its duration. The
// target path is only a name at first; a test that needs an old file creates it with writeOld.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath(QStringLiteral("settings.cfg"));
        gFailAt = Step::None;
        gWrites = 0;
        gOpened.clear();
        gSteps.clear();
        calls = FaultyCalls();
        // The table is handed over by address, so it lives in the fixture and TearDown takes it
        // out before the member is destroyed.
        platform::InstallFileCalls(&calls);
    }
    void TearDown() override { platform::InstallFileCalls(nullptr); }

    QByteArray contents() const {
        QFile f(target);
        // The marker text keeps a file that cannot be opened apart from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void writeOld(const QByteArray& bytes) const {
        QFile f(target);
        // WriteOnly truncates, so a loop can call this again over the result of its last pass. A
        // failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Hidden files are listed too, so a leftover temporary file is seen even if its name starts
    // with a dot. Subfolders are not listed.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    QString target;
    platform::FileCalls calls;
};

// The results of write() are ignored on purpose: a failure must stick, so that commit() still
// returns false and error() still gives the first errno. With the Open fault this covers writing
// to and committing a file that never opened.
TEST_F(AtomicFileTest, FailureAtAnyStepKeepsTheOldFileAndReportsItsErrno) {
    struct Case {
        Step step;
        int error;
    };
    const Case cases[] = {
        {Step::Open, EACCES}, {Step::Write, ENOSPC}, {Step::Fsync, EIO}, {Step::Close, EDQUOT}, {Step::Rename, EBUSY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        writeOld("old text\r\n");
        gFailAt = c.step;
        gWrites = 0;
        {
            // The inner block destroys the save before the folder is checked, so cleaning up in
            // the destructor is enough here. The next test asks for more.
            platform::AtomicFile file(target);
            const bool opened = file.open();
            EXPECT_EQ(opened, c.step != Step::Open);
            file.write("new text that is long enough\r\n");
            file.write("second line\r\n");
            EXPECT_FALSE(file.commit());
            EXPECT_TRUE(file.failed());
            EXPECT_EQ(file.error(), c.error);
        }
        EXPECT_EQ(contents(), QByteArray("old text\r\n"));
        EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.cfg")});
    }
}

TEST_F(AtomicFileTest, AFailedStepRemovesTheTemporaryFileAtOnce) {
    // Open is left out because its fault returns before the real call, so no temporary file is
    // ever made.
    for (const Step step : {Step::Write, Step::Fsync, Step::Close}) {
        SCOPED_TRACE(static_cast<int>(step));
        writeOld("old text\r\n");
        gFailAt = step;
        gWrites = 0;
        platform::AtomicFile file(target);
        ASSERT_TRUE(file.open());
        file.write("new text that is long enough\r\n");
        file.write("second line\r\n");
        // A Write fault must show before commit(): the first piece goes through short and the next
        // call gets ENOSPC, all within the two write() calls. The faults of Fsync and Close first
        // arise in commit().
        if (step != Step::Write) {
            EXPECT_FALSE(file.commit());
        }
        ASSERT_TRUE(file.failed());
        // Still in scope, nothing discarded by hand: the failure itself cleaned up.
        EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.cfg")});
        EXPECT_EQ(contents(), QByteArray("old text\r\n"));
    }
}

// The order matters after a crash. Flushing the file first keeps the new name from pointing at
// bytes that never reached the disk, and flushing the folder last makes the rename itself durable.
TEST_F(AtomicFileTest, TheFolderIsFlushedAfterTheRename) {
    writeOld("old\r\n");
    platform::AtomicFile file(target);
    ASSERT_TRUE(file.open());
    file.write("new\r\n");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(gSteps, (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
}

// A rename needs write permission on the folder, not on the file it replaces, so the system alone
// would let a read-only file be replaced. No fault is set here, so the EACCES comes from the
// save's own refusal.
TEST_F(AtomicFileTest, AReadOnlyFileIsNotReplaced) {
    for (const mode_t mode : {0444u, 0400u, 0440u, 0000u}) {
        SCOPED_TRACE(mode);
        writeOld("old\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode), 0);
        {
            platform::AtomicFile file(target);
            EXPECT_FALSE(file.open());
            EXPECT_EQ(file.error(), EACCES);
            EXPECT_FALSE(file.write("new\r\n"));
            EXPECT_FALSE(file.commit());
        }
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
        // Readable again for the check, also when the test runs as a plain user.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        EXPECT_EQ(contents(), QByteArray("old\r\n"));
        EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.cfg")});
    }
}

TEST_F(AtomicFileTest, ASymbolicLinkIsFollowedAndStaysALink) {
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("real/deeper")));
    const QString real = dir.filePath(QStringLiteral("real/deeper/kept.cfg"));
    // A relative link text is resolved from the folder that holds the link. In the chain case this
    // link lies in real/, so its text deeper/kept.cfg leads to real/deeper/kept.cfg.
    const QString middle = dir.filePath(QStringLiteral("real/middle.cfg"));
    struct Case {
        const char* name;
        QString linkText;    // what settings.cfg points at
        QString middleText;  // what real/middle.cfg points at, if it is used
        bool targetExists;
    };
    const Case cases[] = {
        {"relative", QStringLiteral("real/deeper/kept.cfg"), {}, true},
        {"absolute", real, {}, true},
        {"chain", QStringLiteral("real/middle.cfg"), QStringLiteral("deeper/kept.cfg"), true},
        {"dangling", QStringLiteral("real/deeper/kept.cfg"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link removes the link and not what it points at, so all three names are
        // cleared one by one. symlink() would fail with EEXIST on a name left from the previous
        // case.
        QFile::remove(target);
        QFile::remove(middle);
        QFile::remove(real);
        if (c.targetExists) {
            QFile f(real);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old\r\n");
        }
        ASSERT_EQ(::symlink(QFile::encodeName(c.linkText).constData(), QFile::encodeName(target).constData()), 0);
        if (!c.middleText.isEmpty()) {
            ASSERT_EQ(::symlink(QFile::encodeName(c.middleText).constData(), QFile::encodeName(middle).constData()), 0);
        }

        platform::AtomicFile file(target);
        // This must work in the dangling case too, where the folder real/deeper exists but
        // kept.cfg does not yet.
        ASSERT_TRUE(file.open());
        // The replacement is made in the target's own folder, so the rename stays atomic.
        EXPECT_EQ(QFileInfo(QFile::decodeName(gOpened.c_str())).absolutePath(), QFileInfo(real).absolutePath());
        file.write("new\r\n");
        ASSERT_TRUE(file.commit());

        EXPECT_TRUE(QFileInfo(target).isSymLink());
        // symLinkTarget follows one link only, so in the chain case it gives middle.cfg and not
        // kept.cfg.
        EXPECT_EQ(QFile::symLinkTarget(target), QFileInfo(c.middleText.isEmpty() ? real : middle).absoluteFilePath());
        EXPECT_EQ(contents(), QByteArray("new\r\n"));
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("new\r\n"));
        EXPECT_EQ(QDir(QFileInfo(real).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("kept.cfg")});
    }
}

TEST_F(AtomicFileTest, ALinkLoopIsASaveFailure) {
    // The link text is relative and names the link itself, so following it never reaches a file.
    ASSERT_EQ(::symlink("settings.cfg", QFile::encodeName(target).constData()), 0);
    platform::AtomicFile file(target);
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.error(), ELOOP);
    EXPECT_TRUE(QFileInfo(target).isSymLink());
}

TEST_F(AtomicFileTest, CommitReplacesTheFileFromTheSameFolder) {
    writeOld("old\r\n");
    platform::AtomicFile file(target);
    ASSERT_TRUE(file.open());
    EXPECT_EQ(QFileInfo(QFile::decodeName(gOpened.c_str())).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_TRUE(file.write("a\r\n"));
    EXPECT_TRUE(file.write("b\r\n"));
    // Until commit() the written bytes are only in the temporary file, so a reader of the target
    // still sees the old text.
    EXPECT_EQ(contents(), QByteArray("old\r\n"));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(file.error(), 0);
    EXPECT_EQ(contents(), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.cfg")});
}

// The expected mode is the old one with the owner's read and write bits added: 0240 with 0600
// gives 0640, 0200 gives 0600, and 0640 stays as it is.
TEST_F(AtomicFileTest, ReplacementKeepsTheAccessBitsOfTheOldFileAndIsTheOwnersToReadAndWrite) {
    struct Case {
        mode_t old;
        mode_t replacement;
    };
    // A file the owner could not read or write would lose the settings at every later run.
    // A file without any write bit is read-only and is not replaced at all (below).
    const Case cases[] = {{0640, 0640}, {0644, 0644}, {0600, 0600}, {0240, 0640}, {0200, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
        // Each replacement mode lets the owner write, so this also works on the file left by the
        // previous pass.
        writeOld("old\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.old), 0);
        platform::AtomicFile file(target);
        ASSERT_TRUE(file.open());
        file.write("new\r\n");
        ASSERT_TRUE(file.commit());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.replacement);
    }
}

// No old file is written first, so an empty folder shows both that the temporary file went with
// the object and that the target was never created.
TEST_F(AtomicFileTest, UncommittedSaveLeavesNoTrace) {
    {
        platform::AtomicFile file(target);
        ASSERT_TRUE(file.open());
        file.write("never committed\r\n");
    }
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(AtomicFileTest, MissingFolderIsReportedAndNotCreated) {
    platform::InstallFileCalls(nullptr);
    platform::AtomicFile file(dir.filePath(QStringLiteral("absent/settings.cfg")));
    EXPECT_FALSE(file.open());
    EXPECT_EQ(file.error(), ENOENT);
    EXPECT_FALSE(file.write("x"));
    EXPECT_FALSE(file.commit());
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("absent"))).exists());
}

// A FIFO at the path would hold the save for good, and a link to a device would have the
// save write beside the device and rename over it: both are replaced by the new file.
TEST_F(AtomicFileTest, AFifoOrALinkToADeviceIsReplacedAndTheDeviceNeverWritten) {
    platform::InstallFileCalls(nullptr);
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        // The previous pass leaves a regular file here, and mkfifo() and symlink() both fail on a
        // name that exists.
        QFile::remove(target);
        if (fifo) ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(target).constData()), 0);
        platform::AtomicFile file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("[QLXBOX]\r\n"));
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_TRUE(QFileInfo(target).isFile());
        EXPECT_EQ(contents(), QByteArray("[QLXBOX]\r\n"));
        struct stat zero {};
        ASSERT_EQ(::stat("/dev/zero", &zero), 0);
        // A rename over the device, possible when the tests run as root, would leave a regular
        // file at this path.
        EXPECT_TRUE(S_ISCHR(zero.st_mode));
        EXPECT_TRUE(QDir(QStringLiteral("/dev")).entryList({QStringLiteral("zero.tmp*")}, QDir::System).isEmpty());
    }
}

// A save killed half-way leaves its temporary file; the next save removes those of its own
// file whose process is gone, and nothing else.
TEST_F(AtomicFileTest, TemporariesOfSavesWhoseProcessIsGoneAreRemoved) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers the child copied from the test program,
    // which would otherwise run or print twice.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // The child has to be reaped: until then it is a zombie and its pid still counts as an
    // existing process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QString gone = QString::number(child);
    // A temporary file is named after its target, then .tmp, the pid of the saving process, a dash
    // and a number. The second name has a number of two digits.
    const QStringList stale = {QStringLiteral("settings.cfg.tmp") + gone + QStringLiteral("-1"),
                               QStringLiteral("settings.cfg.tmp") + gone + QStringLiteral("-12")};
    const QStringList kept = {
        QStringLiteral("settings.cfg.tmp1-1"),                                                     // pid 1 is running
        QStringLiteral("settings.cfg.tmp") + QString::number(::getpid()) + QStringLiteral("-99"),  // ours, now
        QStringLiteral("settings.cfg.tmp") + gone + QStringLiteral("-1x"),                         // not our naming
        QStringLiteral("settings.cfg.tmp") + gone,
        QStringLiteral("settings.cfg.tmp-") + gone + QStringLiteral("-1"),
        QStringLiteral("other.cfg.tmp") + gone + QStringLiteral("-1"),  // another file's
    };
    for (const QString& name : stale + kept) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    platform::AtomicFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new\r\n"));
    ASSERT_TRUE(file.commit());
    // The save's own temporary file is not expected, since the rename turned it into settings.cfg.
    QStringList expected = kept;
    expected << QStringLiteral("settings.cfg");
    expected.sort();
    EXPECT_EQ(entries(), expected);
}

}  // namespace
