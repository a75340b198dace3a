#include "tests/support/Xvfb.h"

#include <QDeadlineTimer>

namespace testsupport {

Xvfb::Xvfb() {
    // Parallel test programs would race for display numbers: the server takes the first
    // free one itself and tells us which (-displayfd 1 writes it to its standard output).
    process_.setReadChannel(QProcess::StandardOutput);
    process_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    // Without it the server resets, refusing clients, whenever its last one leaves.
                    QStringLiteral("-noreset")});
    if (!process_.waitForStarted(5000)) return;  // no Xvfb installed
    QByteArray line;
    QDeadlineTimer deadline(10000);
    while (!line.endsWith('\n') && !deadline.hasExpired() && process_.state() == QProcess::Running) {
        if (process_.waitForReadyRead(100)) line += process_.readAll();
    }
    bool ok = false;
    const int n = line.trimmed().toInt(&ok);
    if (ok && process_.state() == QProcess::Running) {
        display_ = QStringLiteral(":%1").arg(n);
    } else {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

Xvfb::~Xvfb() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
}

void Xvfb::useForThisProcess() const {
    qputenv("DISPLAY", display_.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The private display has no session bus; without an address D-Bus would try to start
    // one for it (and leaks in the attempt).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
}

}  // namespace testsupport
