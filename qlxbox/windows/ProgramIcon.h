// The program's 32 x 32 icon, drawn in code: a transistor symbol with a small meter.
// The parameter window and the About window show the same picture.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace qlxbox {

QPixmap ProgramIconPixmap();
QIcon ProgramIcon();

}  // namespace qlxbox
