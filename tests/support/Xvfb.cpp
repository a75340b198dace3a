#include "tests/support/Xvfb.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace testsupport {

Xvfb::Xvfb() {
    // Parallel test programs race for display numbers; Xvfb refuses a taken one, so we
    // simply move on to the next.
    for (int n = 90; n < 190 && display_.isEmpty(); ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
        process_.start(QStringLiteral("Xvfb"),
                       {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        // Without it the server resets, refusing clients, whenever its last one leaves.
                        QStringLiteral("-noreset")});
        if (!process_.waitForStarted(5000)) return;  // no Xvfb installed
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && process_.state() == QProcess::Running && !QFile::exists(socket))
            QThread::msleep(20);
        if (process_.state() == QProcess::Running && QFile::exists(socket)) {
            display_ = QStringLiteral(":%1").arg(n);
        } else {
            process_.kill();
            process_.waitForFinished(2000);
        }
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

}  // namespace testsupport
