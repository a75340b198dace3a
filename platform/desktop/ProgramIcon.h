// The program's 32 x 32 icon, drawn in code: a transistor symbol with a small meter.
// Both programs' windows and QLXBox's About window show the same picture.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace platform {

QPixmap ProgramIconPixmap();
QIcon ProgramIcon();

}  // namespace platform
