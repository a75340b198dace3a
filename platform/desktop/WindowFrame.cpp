#include "platform/desktop/WindowFrame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace platform {

namespace {

bool FrameKnown(const QWidget& window) { return window.frameGeometry() != window.geometry(); }

void Merge(FramePlace& into, const FramePlace& place) {
    if (place.left) into.left = place.left;
    if (place.top) into.top = place.top;
    if (place.width) into.width = place.width;
    if (place.height) into.height = place.height;
}

// The frame as asked for where it was asked for, else as it stands.
QRect AskedFrame(const QWidget& window, const FramePlace& place) {
    QRect frame = window.frameGeometry();
    if (place.left) frame.moveLeft(*place.left);
    if (place.top) frame.moveTop(*place.top);
    if (place.width) frame.setWidth(*place.width);
    if (place.height) frame.setHeight(*place.height);
    return frame;
}

// Sets the client so that, with the frame's borders as they stand, the frame lands where
// asked. A size not asked for keeps the client's size.
void Apply(QWidget& window, const FramePlace& place) {
    const QRect f = window.frameGeometry();
    const QRect g = window.geometry();
    const QRect frame = AskedFrame(window, place);
    const int w = place.width ? frame.width() - (f.width() - g.width()) : g.width();
    const int h = place.height ? frame.height() - (f.height() - g.height()) : g.height();
    window.setGeometry(frame.left() + g.left() - f.left(), frame.top() + g.top() - f.top(), std::max(w, 1),
                       std::max(h, 1));
}

// Holds the place asked for until the window's frame appears, then places the window.
class PendingFrame final : public QObject {
public:
    explicit PendingFrame(QWidget& window) : QObject(&window), window_(&window) {
        setObjectName(QStringLiteral("PendingFrame"));
        window.installEventFilter(this);
    }
    void cancel() {
        if (window_) window_->removeEventFilter(this);
        setObjectName(QString());
        deleteLater();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::WindowActivate:
            if (watched == window_ && FrameKnown(*window_)) {
                const FramePlace asked = place;
                cancel();
                Apply(*window_, asked);
            }
            break;
        default: break;
        }
        return false;
    }

    FramePlace place;

private:
    QPointer<QWidget> window_;
};

// Waits for the frame, then runs its action once.
class FrameWaiter final : public QObject {
public:
    FrameWaiter(QWidget& window, std::function<void()> action)
        : QObject(&window), window_(&window), action_(std::move(action)) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::UpdateRequest:
        case QEvent::WindowActivate:
            if (watched == window_ && FrameKnown(*window_)) {
                window_->removeEventFilter(this);
                deleteLater();
                // After this event, not inside the manager's report of the frame.
                QTimer::singleShot(0, window_, action_);
            }
            break;
        default: break;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> action_;
};

PendingFrame* Pending(const QWidget& window) {
    return window.findChild<PendingFrame*>(QStringLiteral("PendingFrame"), Qt::FindDirectChildrenOnly);
}

}  // namespace

// Until a frame appears the client stands in the frame's place, so this is right either way.
QRect FrameRect(const QWidget& window) { return window.frameGeometry(); }

void PlaceFrame(QWidget& window, const FramePlace& place) {
    PendingFrame* pending = Pending(window);
    // Whatever was asked for earlier and not yet made good is made good with this.
    FramePlace asked = pending ? pending->place : FramePlace{};
    Merge(asked, place);
    if (window.isWindow() && !FrameKnown(window)) {
        if (!pending) pending = new PendingFrame(window);
        pending->place = asked;
    } else if (pending) {
        pending->cancel();
    }
    Apply(window, asked);
}

FramePlace PendingPlace(const QWidget& window) {
    const PendingFrame* pending = Pending(window);
    return pending ? pending->place : FramePlace{};
}

void WhenFramed(QWidget& window, std::function<void()> action) {
    if (FrameKnown(window)) {
        action();
        return;
    }
    new FrameWaiter(window, std::move(action));
}

bool NeverShown(const QWidget& window) { return !window.testAttribute(Qt::WA_WState_Created); }

}  // namespace platform
