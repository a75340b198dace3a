#include "platform/files/AppendFile.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QFile>
#include <cerrno>

namespace platform {

AppendFile::AppendFile(QString path) : path_(std::move(path)) {}

AppendFile::~AppendFile() {
    if (fd_ < 0) return;
    flush();
    Files().Close(fd_);
}

bool AppendFile::fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    return false;
}

bool AppendFile::openFile() {
    const QByteArray encoded = QFile::encodeName(path_);
    fd_ = Files().Open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(errno);
    struct stat info {};
    fileBytes_ = Files().Stat(encoded.constData(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    return true;
}

bool AppendFile::open() {
    close();
    error_ = 0;
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        if (const int error = MakePrivateFolders(path_.left(slash))) return fail(error);
    }
    if (!openFile()) return false;
    buffer_.reserve(BufferBytes);
    return true;
}

bool AppendFile::append(const char* bytes, qsizetype count) {
    if (fd_ < 0 || error_ != 0) return false;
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
    if (!flush()) return false;
    Files().Close(fd_);
    fd_ = -1;
    if (Files().Rename(QFile::encodeName(path_).constData(), QFile::encodeName(to).constData()) != 0)
        return fail(errno);
    fileBytes_ = 0;
    return openFile();
}

void AppendFile::close() {
    buffer_.clear();
    if (fd_ >= 0) Files().Close(fd_);
    fd_ = -1;
    fileBytes_ = 0;
}

}  // namespace platform
