#include "platform/desktop/WindowFrame.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QMoveEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace platform {

namespace {

// An X window manager shows the client only once its frame is built: before that the
// borders may be those of a frame half made (the client not yet moved into its place in it).
bool FrameKnown(const QWidget& window) {
    if (window.frameGeometry() == window.geometry()) return false;
    const QWindow* handle = window.windowHandle();
    return QGuiApplication::platformName() != QLatin1String("xcb") || (handle && handle->isExposed());
}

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
    // A size alone is only a size: a move would tell the window manager that the user
    // chose the place (a user-specified position), and it would not place the window itself.
    if (!place.left && !place.top) {
        window.resize(std::max(w, 1), std::max(h, 1));
        return;
    }
    window.setGeometry(frame.left() + g.left() - f.left(), frame.top() + g.top() - f.top(), std::max(w, 1),
                       std::max(h, 1));
}

// The events after which the manager's frame may have become known.
bool MayRevealFrame(const QEvent& event) {
    switch (event.type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::WindowActivate: return true;
    default: return false;
    }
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
        if (watched == window_ && MayRevealFrame(*event)) settle();
        return false;
    }

    // Makes the place good once the frame is known.
    void settle() {
        if (!window_ || !FrameKnown(*window_)) return;
        const FramePlace asked = place;
        cancel();
        Apply(*window_, asked);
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
        setObjectName(QStringLiteral("FrameWaiter"));
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && MayRevealFrame(*event)) settle();
        return false;
    }

    void settle() {
        if (done_ || !window_ || !FrameKnown(*window_)) return;
        done_ = true;
        window_->removeEventFilter(this);
        deleteLater();
        // After this event, not inside the manager's report of the frame.
        QTimer::singleShot(0, window_, action_);
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> action_;
    bool done_ = false;
};

PendingFrame* Pending(const QWidget& window) {
    return window.findChild<PendingFrame*>(QStringLiteral("PendingFrame"), Qt::FindDirectChildrenOnly);
}

// The widget keeps its own copy of the frame's borders, taken when they are first asked
// for and renewed only when the client moves or changes size. A manager that frames a
// window around its client where it stands (a place asked for the client has static
// gravity) changes neither, so the copy would keep the borders of an unframed window for
// good: the frame unknown, its places off by the title bar. The platform window learns the
// borders from the manager's own reports; after each report, a copy out of date is renewed.
bool RenewBorders(QWidget& window) {
    QWindow* handle = window.windowHandle();
    if (!handle || !window.isVisible() || window.testAttribute(Qt::WA_DontShowOnScreen) ||
        window.windowType() == Qt::Popup || window.windowType() == Qt::ToolTip)
        return false;
    const QRect f = window.frameGeometry();
    const QRect g = window.geometry();
    const QMargins copy(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    if (handle->frameMargins() == copy) return false;
    // A move to where the client stands: the widget takes the borders anew and nothing moves.
    QMoveEvent renew(g.topLeft(), g.topLeft());
    QCoreApplication::sendEvent(handle, &renew);
    return true;
}

void RenewAllBorders() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!RenewBorders(*window)) continue;
        QPointer<QWidget> alive(window);
        if (PendingFrame* pending = Pending(*window)) pending->settle();
        if (!alive) continue;
        // Found by name: these helpers carry no meta-object of their own to be cast by.
        for (FrameWaiter* waiter :
             window->findChildren<FrameWaiter*>(QStringLiteral("FrameWaiter"), Qt::FindDirectChildrenOnly))
            waiter->settle();
    }
}

// Watches the manager's reports on the X connection (frames, moves, border properties) and
// renews stale copies once Qt has taken each report in.
class BorderWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit BorderWatch(QCoreApplication& app) : QObject(&app) {
        setObjectName(QStringLiteral("BorderWatch"));
        app.installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        switch (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) {
        case XCB_REPARENT_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_PROPERTY_NOTIFY:
            if (!queued_) {
                queued_ = true;
                QTimer::singleShot(0, this, [this] {
                    queued_ = false;
                    RenewAllBorders();
                });
            }
            break;
        default: break;
        }
        return false;
    }

private:
    bool queued_ = false;
};

// One watch for the application's life, set up by the first use of a frame.
void WatchBorders() {
    QCoreApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || app->findChild<BorderWatch*>(QStringLiteral("BorderWatch"), Qt::FindDirectChildrenOnly)) return;
    new BorderWatch(*app);
}

}  // namespace

// Until a frame appears the client stands in the frame's place, so this is right either way.
QRect FrameRect(const QWidget& window) {
    WatchBorders();
    return window.frameGeometry();
}

void PlaceFrame(QWidget& window, const FramePlace& place) {
    WatchBorders();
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
    WatchBorders();
    if (FrameKnown(window)) {
        action();
        return;
    }
    new FrameWaiter(window, std::move(action));
}

bool NeverShown(const QWidget& window) { return !window.testAttribute(Qt::WA_WState_Created); }

}  // namespace platform
