#include "qlxbox/windows/ProgramWindows.h"

#include <QCloseEvent>

namespace qlxbox::windows {

void HideOnUserClose(QWidget& window, QCloseEvent& event) {
    // The window system's own close requests arrive as spontaneous events; the program's
    // close() calls do not.
    if (event.spontaneous()) {
        event.ignore();
        window.hide();
        return;
    }
    event.accept();
}

}  // namespace qlxbox::windows
