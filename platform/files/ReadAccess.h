// Reading a small settings file safely: whether a file that is there can be read by us (a
// settings file that cannot be read must not be replaced by one written from defaults),
// and a reader that takes only regular files, never waits on a FIFO or a device, and
// stops at a bound.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// 0 when the file can be opened for reading or is not there at all (nor its folder); otherwise the errno
// of the failed open (EACCES for a file of mode 000 or of another user).
int ReadAccessError(const QString& path);

enum class SmallFileRead {
    Whole,       // bytes holds the file
    Missing,     // no file there (nor its folder)
    NotRegular,  // a FIFO, a device, a folder: not read
    TooLarge,    // bytes holds the first `limit` bytes
    Unopened,    // error is the errno of the open (EACCES: mode 000, another user's)
    Failed,      // a read failed: error is its errno, bytes holds what came before
};

struct SmallFile {
    SmallFileRead outcome = SmallFileRead::Missing;
    QByteArray bytes;
    int error = 0;
};

// Opens without blocking (O_NONBLOCK), checks that it is a regular file, and reads at
// most limit bytes. Every call goes through Files().
SmallFile ReadSmallFile(const QString& path, qsizetype limit);

}  // namespace platform
