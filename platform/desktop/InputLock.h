// Holds a control still while its command is applied, without disabling it: a disabled
// control hands the keyboard focus on, and the next arrow keys would move another one.
// A held bar neither moves nor repeats a press begun before the hold, and is drawn greyed
// as a disabled bar is.
#pragma once

#include <QObject>

class QWidget;

namespace platform {

class InputLock final : public QObject {
public:
    explicit InputLock(QWidget* control);  // watches control's input; unlocked at first

    void setLocked(bool locked);
    bool locked() const { return locked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* control_;
    bool locked_ = false;
};

}  // namespace platform
