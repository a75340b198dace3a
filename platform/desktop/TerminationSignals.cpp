#include "platform/desktop/TerminationSignals.h"

#include <QByteArray>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe: the handler only writes the signal number into it, which is
// async-signal-safe; the event loop reads it.
int gPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // Non-blocking: when the pipe is full a wake-up is already waiting, so this one may go.
    [[maybe_unused]] const ssize_t ignored = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    notifier_->setEnabled(false);
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TerminationSignals::drain() {
    QByteArray numbers;
    char bytes[64];
    ssize_t n;
    while ((n = ::read(gPipe[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) numbers.append(bytes, n);
    // A receiver may end the program's objects, this one included.
    const QPointer<TerminationSignals> self(this);
    for (const char number : numbers) {
        emit received(static_cast<unsigned char>(number));
        if (!self) return;
    }
}

void IgnoreFileSizeLimitSignal() { ::signal(SIGXFSZ, SIG_IGN); }

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
