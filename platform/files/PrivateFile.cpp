/*
 * Creates a new file with mode 0600, writes all the bytes and syncs them, in a folder chain
 * checked both before and after missing folders are made. Success returns an empty string; a
 * failed system call returns the path with the system's text for the error.
 */
#include "platform/files/PrivateFile.h"

#include "platform/files/PrivatePlace.h"
#include "platform/files/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

QString Because(const QString& path, int error) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString WriteNewPrivateFile(const QString& base, const QString& folder, const QString& name, const QByteArray& bytes) {
    // Checked before any folder is made, so that none is made in a folder of another's.
    if (const PlaceRefusal refusal = CheckFolderChain(base, folder, Owners::Us); refusal.refused())
        return refusal.reason;
    if (const int error = MakePrivateFolders(folder); error != 0) return Because(folder, error);
    if (const PlaceRefusal refusal = CheckFolderChain(base, folder, Owners::Us); refusal.refused())
        return refusal.reason;

    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray filePath = path.toLocal8Bit();
    // O_EXCL makes an existing name fail, even a symbolic link, so nothing is overwritten and the
    // unlinks below remove a file this call created.
    const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Because(path, errno);
    // The umask may have taken more than 0600 leaves; it must not have left more.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first, because close and unlink may change errno.
        const int error = errno;
        ::close(fd);
        ::unlink(filePath.constData());
        return Because(path, error);
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 4 of 10 bytes go out, the next round offers the remaining
        // 6.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(filePath.constData());
            return Because(path, error);
        }
        done += n;
    }
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    // Closes even after a failed fsync, so the descriptor is not leaked; the fsync error is then
    // the one reported.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) return Because(path, synced != 0 ? synced : closed);
    return {};
}

}  // namespace platform
