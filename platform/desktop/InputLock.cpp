#include "platform/desktop/InputLock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace platform {

InputLock::InputLock(QWidget* control) : QObject(control) { control->installEventFilter(this); }

bool InputLock::eventFilter(QObject* watched, QEvent* event) {
    if (!locked_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    // Releases pass: a press taken before the lock must still end its auto-repeat.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin: return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Tab still takes the focus away; every other key would move the control.
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

}  // namespace platform
