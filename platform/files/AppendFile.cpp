/*
 * Gathers appended bytes in buffer_ and moves them to the descriptor in flush(), which append()
 * calls when space runs out and rotate() before it renames. open() and rotate() both get their
 * descriptor from openFile(), so a new file after a rotation passes the same file checks. The
 * first error stays in error_ and stops append(), flush() and rotate() until open() clears it.
 */
#include "platform/files/AppendFile.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

namespace platform {

AppendFile::AppendFile(QString path, QString ownBase) : path_(std::move(path)), ownBase_(std::move(ownBase)) {}

AppendFile::~AppendFile() {
    if (fd_ < 0) return;
    flush();
    Files().Close(fd_);
}

bool AppendFile::fail(int error) {
    // An error of 0 becomes EIO, since error_ == 0 means that nothing has failed.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    return false;
}

bool AppendFile::refuse(const PlaceRefusal& refusal) {
    if (reason_.isEmpty()) reason_ = refusal.reason;
    return fail(refusal.error);
}

bool AppendFile::openFile() {
    const QByteArray encoded = QFile::encodeName(path_);
    if (!ownBase_.isEmpty()) {
        if (const PlaceRefusal refusal = CheckFileOwner(path_, Owners::Us); refusal.refused()) return refuse(refusal);
    }
    const PlaceRefusal notRegular{EINVAL, QStringLiteral("%1 is not a regular file").arg(path_)};
    struct stat info {};
    // A failed Stat is let through: the file may simply not exist yet, and Open creates it.
    if (Files().Stat(encoded.constData(), &info) == 0 && !S_ISREG(info.st_mode)) return refuse(notRegular);
    // Without O_NONBLOCK a FIFO put there meanwhile would hold the open until a reader came.
    fd_ = Files().Open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(errno);
    // The path may have changed since the checks above, so type and owner are checked again on the
    // descriptor actually opened.
    const bool fstatOk = Files().Fstat(fd_, &info) == 0;
    const int fstatError = errno;
    PlaceRefusal refusal;
    if (!fstatOk) refusal = {fstatError, {}};
    else if (!S_ISREG(info.st_mode)) refusal = notRegular;
    else if (!ownBase_.isEmpty() && info.st_uid != ::geteuid())
        refusal = {EPERM, QStringLiteral("file %1 belongs to uid %2").arg(path_).arg(info.st_uid)};
    if (refusal.refused()) {
        Files().Close(fd_);
        fd_ = -1;
        return refuse(refusal);
    }
    // Existing content counts: a file of 100 bytes with 20 more buffered gives a size() of 120.
    fileBytes_ = static_cast<std::int64_t>(info.st_size);
    return true;
}

bool AppendFile::open() {
    close();
    error_ = 0;
    reason_.clear();
    // A bare name, or a file directly under the root, has no folder to check or make.
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString folder = path_.left(slash);
        // Checked before any folder is made, so that none is made in a folder of another's.
        const auto checkFolders = [&] {
            return ownBase_.isEmpty() ? PlaceRefusal{} : CheckFolderChain(ownBase_, folder, Owners::Us);
        };
        if (const PlaceRefusal refusal = checkFolders(); refusal.refused()) return refuse(refusal);
        if (const int error = MakePrivateFolders(folder)) return fail(error);
        // Checked again because the chain now includes folders that were missing the first time.
        if (const PlaceRefusal refusal = checkFolders(); refusal.refused()) return refuse(refusal);
    }
    if (!openFile()) return false;
    buffer_.reserve(BufferBytes);
    return true;
}

bool AppendFile::append(const char* bytes, qsizetype count) {
    if (fd_ < 0 || error_ != 0) return false;
    // With 65,000 bytes held, 600 more would pass 65,536, so the 65,000 go out first. A piece
    // larger than BufferBytes is still taken whole, and the buffer grows for it.
    if (buffer_.size() + count > BufferBytes && !flush()) return false;
    buffer_.append(bytes, count);
    return true;
}

bool AppendFile::flush() {
    if (fd_ < 0 || error_ != 0) return false;
    const char* data = buffer_.constData();
    size_t left = static_cast<size_t>(buffer_.size());
    while (left > 0) {
        const ssize_t n = Files().Write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(ENOSPC);
        data += n;
        left -= static_cast<size_t>(n);
        fileBytes_ += n;
    }
    buffer_.resize(0);  // keeps its capacity
    return true;
}

bool AppendFile::rotate(const QString& to) {
    // Buffered bytes belong to the old file, so they must be written before it gets its new name.
    if (!flush()) return false;
    Files().Close(fd_);
    fd_ = -1;
    if (Files().Rename(QFile::encodeName(path_).constData(), QFile::encodeName(to).constData()) != 0)
        return fail(errno);
    fileBytes_ = 0;
    return openFile();
}

// Leaves error_ and reason_ alone, so the cause can still be read after closing.
void AppendFile::close() {
    buffer_.clear();
    if (fd_ >= 0) Files().Close(fd_);
    fd_ = -1;
    fileBytes_ = 0;
}

}  // namespace platform
