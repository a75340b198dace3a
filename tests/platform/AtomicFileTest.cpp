// Whole-file replacement: a save that fails at any step keeps the old file and reports
// the errno of the step; a save that works replaces the file and keeps its access bits.
#include "platform/files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

enum class Step { None, Open, Write, Fsync, Close, Rename };

// The fault being injected, and what the calls saw.
Step gFailAt = Step::None;
int gWrites = 0;
std::string gOpened;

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
        if (gFailAt == Step::Write && ++gWrites > 1) {
            errno = ENOSPC;
            return -1;
        }
        return platform::RealFileCalls().Write(fd, buffer, gFailAt == Step::Write ? count / 2 : count);
    };
    c.Fsync = [](int fd) {
        if (gFailAt == Step::Fsync) {
            errno = EIO;
            return -1;
        }
        return platform::RealFileCalls().Fsync(fd);
    };
    c.Close = [](int fd) {
        const int r = platform::RealFileCalls().Close(fd);
        if (gFailAt == Step::Close) {
            errno = EDQUOT;
            return -1;
        }
        return r;
    };
    c.Rename = [](const char* from, const char* to) {
        if (gFailAt == Step::Rename) {
            errno = EBUSY;
            return -1;
        }
        return platform::RealFileCalls().Rename(from, to);
    };
    return c;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath(QStringLiteral("settings.cfg"));
        gFailAt = Step::None;
        gWrites = 0;
        gOpened.clear();
        calls = FaultyCalls();
        platform::InstallFileCalls(&calls);
    }
    void TearDown() override { platform::InstallFileCalls(nullptr); }

    QByteArray contents() const {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void writeOld(const QByteArray& bytes) const {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    QString target;
    platform::FileCalls calls;
};

TEST_F(AtomicFileTest, FailureAtAnyStepKeepsTheOldFileAndReportsItsErrno) {
    struct Case {
        Step step;
        int error;
    };
    const Case cases[] = {{Step::Open, EACCES}, {Step::Write, ENOSPC}, {Step::Fsync, EIO},
                          {Step::Close, EDQUOT}, {Step::Rename, EBUSY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        writeOld("old text\r\n");
        gFailAt = c.step;
        gWrites = 0;
        {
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

TEST_F(AtomicFileTest, CommitReplacesTheFileFromTheSameFolder) {
    writeOld("old\r\n");
    platform::AtomicFile file(target);
    ASSERT_TRUE(file.open());
    EXPECT_EQ(QFileInfo(QFile::decodeName(gOpened.c_str())).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_TRUE(file.write("a\r\n"));
    EXPECT_TRUE(file.write("b\r\n"));
    EXPECT_EQ(contents(), QByteArray("old\r\n"));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(file.error(), 0);
    EXPECT_EQ(contents(), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.cfg")});
}

TEST_F(AtomicFileTest, ReplacementKeepsTheAccessBitsOfTheOldFileAndIsTheOwnersToReadAndWrite) {
    struct Case {
        mode_t old;
        mode_t replacement;
    };
    // A file the owner could not read or write would lose the settings at every later run.
    const Case cases[] = {{0640, 0640}, {0644, 0644}, {0600, 0600}, {0000, 0600}, {0444, 0644}, {0240, 0640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old);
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

}  // namespace
