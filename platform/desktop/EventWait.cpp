/*
 * Reads a steady clock and waits by running a nested event loop until a deadline, so handlers run,
 * and may call wait again, before it returns. Callers reach it through CurrentEventWaiter(), which
 * prefers the installed waiter; that pointer is not owned.
 */
#include "platform/desktop/EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

namespace platform {

namespace {

class SystemWaiter final : public EventWaiter {
public:
    std::int64_t nowMilliseconds() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    void wait(std::int64_t milliseconds) override {
        if (milliseconds <= 0) return;
        // Without an application object there is no event loop to run, so the thread just sleeps.
        if (!QCoreApplication::instance()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return;
        }
        const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
        // A local loop sleeps until an event or the timer wakes it. It is entered again
        // when something quit it early (an application-wide exit reaches every loop).
        while (!deadline.hasExpired()) {
            const std::int64_t remainingNs = deadline.remainingTimeNSecs();
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            // Rounded up to whole milliseconds: 1,200,000 ns left gives 2 ms. Rounded down, the
            // last fraction would give a 0 ms timer and the loop would spin until the deadline.
            timer.start(std::chrono::milliseconds((remainingNs + 999999) / 1000000));
            loop.exec();
        }
    }
};

EventWaiter* gWaiter = nullptr;

}  // namespace

EventWaiter& SystemEventWaiter() {
    static SystemWaiter waiter;
    return waiter;
}

EventWaiter& CurrentEventWaiter() { return gWaiter ? *gWaiter : SystemEventWaiter(); }

void SetEventWaiter(EventWaiter* waiter) { gWaiter = waiter; }

}  // namespace platform
