// The user's configuration home by the base directory rules, the writable-folder
// question, and private folder creation against real folders.
#include "platform/files/UserFolders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <optional>

namespace {

// Sets or unsets one variable for the length of a scope.
class ScopedEnv {
public:
    // No value unsets the variable, while an empty byte array sets it to an empty string. The
    // configuration rules are tested for both states, so they must not be merged.
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
        // Left without a value when the variable was not set, so that the destructor unsets it
        // again instead of leaving an empty string behind.
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) qputenv(name_, *old_);
        else qunsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor reads it again, so the name must outlive the
    // object, as a string literal does.
    const char* name_;
    std::optional<QByteArray> old_;
};

// Gives the permission bits, including setuid, setgid and sticky. A failed stat gives 0, so a
// folder that was not created fails a comparison with 0700 instead of passing unseen.
mode_t ModeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(UserFolders, ConfigHomeFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* what;
        std::optional<QByteArray> xdg;
        std::optional<QByteArray> home;
        QString expected;
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", QByteArray("/srv/cfg"), QByteArray("/home/lab"), QStringLiteral("/srv/cfg")},
        {"trailing slash dropped", QByteArray("/srv/cfg/"), QByteArray("/home/lab"), QStringLiteral("/srv/cfg")},
        {"unset: home's .config", std::nullopt, QByteArray("/home/lab"), QStringLiteral("/home/lab/.config")},
        {"empty: home's .config", QByteArray(""), QByteArray("/home/lab"), QStringLiteral("/home/lab/.config")},
        {"relative is ignored", QByteArray("cfg"), QByteArray("/home/lab"), QStringLiteral("/home/lab/.config")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both guards end with the loop body, so each case starts from the variables the test
        // program was started with.
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::UserConfigHome(), c.expected);
    }
}

TEST(UserFolders, WithoutHomeTheAccountsHomeFolderIsUsed) {
    const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    // HOME missing and HOME relative must both lead to the account entry.
    for (const std::optional<QByteArray>& home : {std::optional<QByteArray>(), std::optional<QByteArray>("relative")}) {
        const ScopedEnv unset("HOME", home);
        const struct passwd* account = ::getpwuid(::getuid());
        ASSERT_NE(account, nullptr);
        // The expected path is cleaned as well: for an account whose home is "/", the joined text
        // "//.config" becomes "/.config".
        EXPECT_EQ(platform::UserConfigHome(), QDir::cleanPath(QFile::decodeName(account->pw_dir) + "/.config"));
    }
}

TEST(UserFolders, WritableMeansAFolderThisProcessMayCreateFilesIn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(platform::FolderIsWritable(dir.path()));
    EXPECT_FALSE(platform::FolderIsWritable(dir.filePath("missing")));
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The file itself can be written to, but nothing can be created in it, so it does not count as
    // a folder.
    EXPECT_FALSE(platform::FolderIsWritable(dir.filePath("file")));

    // The permission bits do not hold root back, so the refusal comes from the calls table.
    static int refused = 0;
    platform::FolderCalls calls = platform::RealFolderCalls();
    // The mode goes into a static variable because a lambda can use one without capturing it, and
    // only a lambda without captures converts to a plain function pointer.
    calls.Access = [](const char*, int mode) {
        refused = mode;
        errno = EACCES;
        return -1;
    };
    platform::InstallFolderCalls(&calls);
    // The answer is kept and checked only after the real calls are back, because the installed
    // table is a local of this test.
    const bool writable = platform::FolderIsWritable(dir.path());
    platform::InstallFolderCalls(nullptr);
    EXPECT_FALSE(writable);
    // Creating a file in a folder takes write and search permission together, so both must be
    // asked for.
    EXPECT_EQ(refused, W_OK | X_OK);

    if (::geteuid() != 0) {
        ASSERT_TRUE(QDir(dir.path()).mkdir("readonly"));
        // Mode 0555 keeps read and search permission, so the missing write bit alone decides.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("readonly")).constData(), 0555), 0);
        EXPECT_FALSE(platform::FolderIsWritable(dir.filePath("readonly")));
    }
}

TEST(UserFolders, MissingFoldersAreMadePrivateAndExistingOnesKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("shared"));
    // The mode is set separately because the one given at creation is cut down by the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("shared")).constData(), 0755), 0);
    const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the new folders
    // Two levels are missing here, config and QLXBox, and the path ends in a slash. The umask is
    // process-wide, so it is put back before any assertion can leave the test.
    const int error = platform::MakePrivateFolders(dir.filePath("shared/config/QLXBox/"));
    ::umask(oldMask);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(ModeOf(dir.filePath("shared")), 0755u);
    // The folder in between must be private too, not just the last one.
    EXPECT_EQ(ModeOf(dir.filePath("shared/config")), 0700u);
    EXPECT_EQ(ModeOf(dir.filePath("shared/config/QLXBox")), 0700u);
    // A folder that is already there is a success, so the call can be repeated.
    EXPECT_EQ(platform::MakePrivateFolders(dir.filePath("shared/config/QLXBox")), 0);
}

TEST(UserFolders, FailuresGiveTheErrnoOfTheFailingCall) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(platform::MakePrivateFolders(dir.filePath("file/QLXBox")), ENOTDIR);  // not "File exists"
    EXPECT_EQ(platform::MakePrivateFolders(QStringLiteral("relative/QLXBox")), EINVAL);

    platform::FolderCalls calls = platform::RealFolderCalls();
    // Only Mkdir is replaced; the other entries stay the real calls, so the path is examined on
    // the real disk before the simulated full one.
    calls.Mkdir = [](const char*, mode_t) {
        errno = ENOSPC;
        return -1;
    };
    platform::InstallFolderCalls(&calls);
    const int error = platform::MakePrivateFolders(dir.filePath("new"));
    platform::InstallFolderCalls(nullptr);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_FALSE(QDir(dir.filePath("new")).exists());
}

}  // namespace
