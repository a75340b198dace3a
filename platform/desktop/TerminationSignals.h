// SIGTERM, SIGINT and SIGHUP as a Qt signal on the event loop, so that the program can end
// the way its close box ends it (a logout, a service manager or a terminal stops it so).
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Catches the three signals until destroyed; then their previous handling is back.
    // A signal that is ignored at that moment (nohup, a shell's background job) stays
    // ignored. One instance at a time in a process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool installed() const { return notifier_ != nullptr; }

signals:
    // On the event loop, once for each signal that arrived (signals that come faster than
    // the loop takes them may be merged).
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previous_[3]{};
};

// A file-size limit (ulimit -f) then makes a write fail with EFBIG, which the writer
// reports, instead of killing the program in the middle of a save.
void IgnoreFileSizeLimitSignal();
// A reader that goes away (a pipe, a socket) then makes a write fail with EPIPE instead of
// ending the program with its settings unsaved.
void IgnoreBrokenPipeSignal();

}  // namespace platform
