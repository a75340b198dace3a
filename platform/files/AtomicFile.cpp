#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {

namespace {

FileCalls MakeRealCalls() {
    FileCalls c;
    c.Open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
    c.Write = [](int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); };
    c.Fsync = [](int fd) { return ::fsync(fd); };
    c.Close = [](int fd) { return ::close(fd); };
    c.Rename = [](const char* from, const char* to) { return ::rename(from, to); };
    c.Unlink = [](const char* path) { return ::unlink(path); };
    c.Stat = [](const char* path, struct stat* info) { return ::stat(path, info); };
    c.Lstat = [](const char* path, struct stat* info) { return ::lstat(path, info); };
    c.Fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
    c.Read = [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); };
    c.Fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
    c.Readlink = [](const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); };
    c.Access = [](const char* path, int mode) { return ::access(path, mode); };
    return c;
}

const FileCalls*& Installed() {
    static const FileCalls* calls = nullptr;
    return calls;
}

// Several saves in one process (tests) each get their own temporary name.
int gTempCounter = 0;

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The file that a save to path replaces: path with its chain of symbolic links followed,
// also to a target that does not exist yet. 0, or the errno that stopped the walk.
int FollowLinks(QByteArray& path) {
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t n = Files().Readlink(path.constData(), buffer, sizeof buffer);
        if (n < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;
        if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
        QByteArray next(buffer, n);
        path = next.startsWith('/') ? next : FolderOf(path) + '/' + next;
    }
    return ELOOP;
}

// A file whose write bits are all clear is read-only for everyone, root included, as a
// read-only file is elsewhere; one that this user may not write is kept as well.
bool ReadOnly(const QByteArray& path) {
    struct stat info {};
    if (Files().Stat(path.constData(), &info) != 0) return false;
    return (info.st_mode & 0222) == 0 || Files().Access(path.constData(), W_OK) != 0;
}

// A save that was killed (SIGKILL, a power cut) leaves its temporary file behind. Ours are
// named <file>.tmp<pid>-<n>; one whose process is gone, of our uid, is removed.
void RemoveStaleTemporaries(const QByteArray& target) {
    const QByteArray folder = FolderOf(target);
    const QByteArray prefix = target.mid(target.lastIndexOf('/') + 1) + ".tmp";
    const QStringList names = QDir(QFile::decodeName(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : names) {
        const QByteArray name = QFile::encodeName(entry);
        if (!name.startsWith(prefix)) continue;
        const QList<QByteArray> parts = name.mid(prefix.size()).split('-');
        const auto digits = [](const QByteArray& t) {
            return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (parts.size() != 2 || !digits(parts[0]) || !digits(parts[1])) continue;
        bool ok = false;
        const qlonglong pid = parts[0].toLongLong(&ok);
        if (!ok || pid <= 0 || pid > INT_MAX) continue;
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const QByteArray path = folder + '/' + name;
        struct stat info {};
        if (Files().Lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        Files().Unlink(path.constData());
    }
}

}  // namespace

const FileCalls& RealFileCalls() {
    static const FileCalls real = MakeRealCalls();
    return real;
}

const FileCalls& Files() { return Installed() ? *Installed() : RealFileCalls(); }

void InstallFileCalls(const FileCalls* calls) { Installed() = calls; }

AtomicFile::AtomicFile(QString path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    // A save that fails half-way leaves no temporary file behind.
    discard();
}

bool AtomicFile::open() {
    target_ = QFile::encodeName(path_);
    if (const int error = FollowLinks(target_); error != 0) {
        fail(error);
        return false;
    }
    struct stat existing {};
    if (Files().Stat(target_.constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // A FIFO or a device (or a link to one) is no settings file: the entry at the path
        // itself is replaced, and what it leads to is never written.
        target_ = QFile::encodeName(path_);
    } else if (ReadOnly(target_)) {
        fail(EACCES);
        return false;
    }
    const QByteArray& target = target_;
    RemoveStaleTemporaries(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath_ = target + ".tmp" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++gTempCounter);
        fd_ = Files().Open(tempPath_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        tempPath_.clear();
        fail(errno);
        return false;
    }
    // The replacement keeps the access bits of the file it replaces, but its owner can
    // always read and write it: the next run must be able to load and save it.
    struct stat old {};
    if (Files().Stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode))
        Files().Fchmod(fd_, (old.st_mode & 07777) | S_IRUSR | S_IWUSR);
    return true;
}

bool AtomicFile::write(const QByteArray& bytes) {
    if (failed() || fd_ < 0) return false;
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = Files().Write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        if (n == 0) {
            fail(ENOSPC);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit() {
    if (failed() || fd_ < 0) return false;
    if (Files().Fsync(fd_) != 0) {
        fail(errno);
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (Files().Close(fd) != 0) {
        fail(errno);
        return false;
    }
    if (Files().Rename(tempPath_.constData(), target_.constData()) != 0) {
        fail(errno);
        return false;
    }
    tempPath_.clear();
    const int folder = Files().Open(FolderOf(target_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) {
        fail(errno);
        return false;
    }
    // Some file systems cannot flush a folder (EINVAL); their renames are as safe as they get.
    const int synced = Files().Fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
    Files().Close(folder);
    if (synced != 0) {
        fail(synced);
        return false;
    }
    return true;
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        Files().Close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.isEmpty()) {
        Files().Unlink(tempPath_.constData());
        tempPath_.clear();
    }
}

}  // namespace platform
