// The full path of the running executable, with '/' as separator.
#pragma once

#include <QString>

namespace platform {

QString ExecutablePath();

// Tests run the program's start-up from a folder of their own; empty restores the real path.
void SetExecutablePathOverride(const QString& path);

}  // namespace platform
