/*
 * Keeps a window out of the minimized state, either once on request or for its whole life through
 * an event filter that answers each minimizing with a queued restore.
 */
#include "platform/desktop/WindowState.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace platform {

namespace {

class Unminimizer final : public QObject {
public:
    // The window is the parent and deletes the filter; nobody else holds it.
    explicit Unminimizer(QWidget& window) : QObject(&window), window_(&window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange && window_->isMinimized()) {
            // Not inside the state change itself: the platform is still reporting it.
            QTimer::singleShot(0, window_, [window = window_] {
                // Checked again, since the window may have been restored before the timer fired.
                if (window && window->isMinimized())
                    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            });
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

}  // namespace

void ShowAndActivate(QWidget& window) {
    // Only the minimized flag is cleared, so a maximized window comes back maximized.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void KeepUnminimized(QWidget& window) { new Unminimizer(window); }

}  // namespace platform
