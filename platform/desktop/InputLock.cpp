#include "platform/desktop/InputLock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>

namespace platform {

namespace {

// The bar as the style draws a disabled one: greyed, no part pressed or under the mouse.
void PaintHeld(QScrollBar& bar) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.state &= ~(QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken);
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar.orientation();
    if (option.orientation == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    QPainter painter(&bar);
    bar.style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, &bar);
}

}  // namespace

InputLock::InputLock(QWidget* control) : QObject(control), control_(control) { control->installEventFilter(this); }

void InputLock::setLocked(bool locked) {
    if (locked_ == locked) return;
    locked_ = locked;
    control_->update();
}

bool InputLock::eventFilter(QObject* watched, QEvent* event) {
    if (!locked_ || watched != control_) return QObject::eventFilter(watched, event);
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
    // A bar's own auto-repeat of a press begun before the lock runs on its timer: held,
    // it does not step. It steps on after the lock if the press is still down.
    case QEvent::Timer: return qobject_cast<QAbstractSlider*>(control_) != nullptr;
    case QEvent::Paint:
        if (auto* bar = qobject_cast<QScrollBar*>(control_)) {
            PaintHeld(*bar);
            return true;
        }
        return false;
    default: return QObject::eventFilter(watched, event);
    }
}

}  // namespace platform
