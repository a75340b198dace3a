#include "platform/files/ReadAccess.h"

#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <QFile>
#include <cerrno>

namespace platform {

int ReadAccessError(const QString& path) {
    const int fd = Files().Open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd >= 0) {
        Files().Close(fd);
        return 0;
    }
    // A missing file, or a missing folder on its way (ENOTDIR: a file stands there).
    const int error = errno;
    return error == ENOENT || error == ENOTDIR ? 0 : error;
}

}  // namespace platform
