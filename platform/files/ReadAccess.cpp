/*
 * Opens a file without waiting, tells a missing one from one that cannot be opened, and reads a
 * regular file up to a bound. ReadSmallFile examines and reads through one descriptor, so the file
 * whose type was checked is the file that is read, even if the path is replaced meanwhile.
 */
#include "platform/files/ReadAccess.h"

#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QFile>
#include <algorithm>
#include <cerrno>

namespace platform {

namespace {
// O_NONBLOCK lets the open of a FIFO return though nobody writes to it, and O_NOCTTY keeps a
// terminal from becoming our controlling one.
constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A missing file, or a missing folder on its way (ENOTDIR: a file stands there).
bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }
}  // namespace

int ReadAccessError(const QString& path) {
    const int fd = Files().Open(QFile::encodeName(path).constData(), ReadFlags, 0);
    if (fd >= 0) {
        Files().Close(fd);
        return 0;
    }
    const int error = errno;
    return IsMissing(error) ? 0 : error;
}

SmallFile ReadSmallFile(const QString& path, qsizetype limit) {
    SmallFile result;
    const int fd = Files().Open(QFile::encodeName(path).constData(), ReadFlags, 0);
    if (fd < 0) {
        const int error = errno;
        // For a missing file the result keeps its defaults, whose outcome is Missing with error 0.
        if (!IsMissing(error)) result = {SmallFileRead::Unopened, {}, error};
        return result;
    }
    struct stat info {};
    if (Files().Fstat(fd, &info) != 0) {
        result = {SmallFileRead::Unopened, {}, errno};
    } else if (!S_ISREG(info.st_mode)) {
        result.outcome = SmallFileRead::NotRegular;
    } else {
        result.outcome = SmallFileRead::Whole;
        // One byte past the bound tells a file of exactly the bound from a larger one.
        const qsizetype wanted = limit + 1;
        // st_size is just a first guess. The extra byte lets the end be seen without growing: 10
        // bytes get a buffer of 11, and the second read returns 0.
        result.bytes.resize(std::min<qsizetype>(wanted, std::max<qsizetype>(info.st_size, 0) + 1));
        qsizetype have = 0;
        while (have < wanted) {
            // Reached when the file holds more than st_size said: a full buffer of 1 byte grows to
            // 4098, or to wanted if that is less.
            if (have == result.bytes.size()) result.bytes.resize(std::min(wanted, have * 2 + 4096));
            const ssize_t n =
                Files().Read(fd, result.bytes.data() + have, static_cast<size_t>(result.bytes.size() - have));
            if (n < 0) {
                if (errno == EINTR) continue;
                result.outcome = SmallFileRead::Failed;
                result.error = errno;
                break;
            }
            if (n == 0) break;
            have += n;
        }
        // With a limit of 4, a file of 9 bytes is read up to 5, cut to 4 and reported as TooLarge.
        result.bytes.truncate(std::min(have, limit));
        if (have > limit) result.outcome = SmallFileRead::TooLarge;
    }
    Files().Close(fd);
    return result;
}

}  // namespace platform
