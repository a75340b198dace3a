/*
 * Derives the user's configuration and state folders from the environment, with the account
 * database as the fallback for the home folder, and tests and creates folders. The calls on
 * folders go through Calls(), which picks the installed table or the real one; the environment and
 * account lookups do not. Without an absolute home path the derived folder is an empty string,
 * which MakePrivateFolders answers with EINVAL.
 */
#include "platform/files/UserFolders.h"

#include <pwd.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>

namespace platform {

namespace {

FolderCalls MakeRealCalls() {
    FolderCalls c;
    c.Access = [](const char* path, int mode) { return ::access(path, mode); };
    c.Stat = [](const char* path, struct stat* info) { return ::stat(path, info); };
    c.Mkdir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); };
    c.Chmod = [](const char* path, mode_t mode) { return ::chmod(path, mode); };
    return c;
}

// Returns the pointer by reference so that InstallFolderCalls can assign to it. The table is not
// copied or owned: it must live as long as it is installed, and nothing here locks against a
// change from another thread.
const FolderCalls*& Installed() {
    static const FolderCalls* calls = nullptr;
    return calls;
}

const FolderCalls& Calls() { return Installed() ? *Installed() : RealFolderCalls(); }

QString AbsoluteOrEmpty(const QString& path) { return QDir::isAbsolutePath(path) ? path : QString(); }

QString HomeFolder() {
    // An unset, empty or relative HOME gives an empty string and falls through to the account
    // entry.
    const QString home = AbsoluteOrEmpty(qEnvironmentVariable("HOME"));
    if (!home.isEmpty()) return home;
    const struct passwd* account = ::getpwuid(::getuid());
    return account && account->pw_dir ? AbsoluteOrEmpty(QFile::decodeName(account->pw_dir)) : QString();
}

bool IsFolder(const QByteArray& path) {
    struct stat info {};
    return Calls().Stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const FolderCalls& RealFolderCalls() {
    static const FolderCalls real = MakeRealCalls();
    return real;
}

void InstallFolderCalls(const FolderCalls* calls) { Installed() = calls; }

QString UserConfigHome() {
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    const QString configured = AbsoluteOrEmpty(qEnvironmentVariable("XDG_CONFIG_HOME"));
    if (!configured.isEmpty()) return QDir::cleanPath(configured);
    const QString home = HomeFolder();
    return home.isEmpty() ? QString() : QDir::cleanPath(home + QStringLiteral("/.config"));
}

QString UserStateHome() {
    const QString configured = AbsoluteOrEmpty(qEnvironmentVariable("XDG_STATE_HOME"));
    if (!configured.isEmpty()) return QDir::cleanPath(configured);
    const QString home = HomeFolder();
    return home.isEmpty() ? QString() : QDir::cleanPath(home + QStringLiteral("/.local/state"));
}

bool FolderIsWritable(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Creating a file takes search permission on the folder as well as write permission. The real
    // access call judges by the real user id, not the effective one.
    return IsFolder(name) && Calls().Access(name.constData(), W_OK | X_OK) == 0;
}

int MakePrivateFolders(const QString& path) {
    if (!QDir::isAbsolutePath(path)) return EINVAL;
    QString folder;
    // Cleaning resolves ".." in the text first: /a/b/../c makes /a and /a/c, but no /a/b.
    for (const QString& part : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(folder);
        if (IsFolder(name)) continue;
        if (Calls().Mkdir(name.constData(), 0700) != 0) {
            // Saved at once, because the Stat inside IsFolder may overwrite errno.
            const int error = errno;
            if (error == EEXIST && IsFolder(name)) continue;  // made by someone else meanwhile
            if (error == EEXIST) return ENOTDIR;              // a file stands where the folder should
            return error != 0 ? error : EIO;
        }
        // The umask cuts the mode given to mkdir: under 0277 the folder would come out as 0500,
        // and an ordinary user could not make the next level in it.
        if (Calls().Chmod(name.constData(), 0700) != 0) return errno != 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace platform
