// Whether a file that is there can be read by us: a settings file that cannot be read must
// not be replaced by one written from defaults.
#pragma once

#include <QString>

namespace platform {

// 0 when the file can be opened for reading or is not there at all (nor its folder); otherwise the errno
// of the failed open (EACCES for a file of mode 000 or of another user).
int ReadAccessError(const QString& path);

}  // namespace platform
