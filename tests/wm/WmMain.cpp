// Test main for window places under a real window manager: a private X server with
// openbox on it, so windows get frames drawn around them some time after they are shown.
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    testsupport::Xvfb xvfb;
    if (!xvfb.started()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    xvfb.useForThisProcess();
    QProcess wm;
    wm.start(QStringLiteral("openbox"), {});
    if (!wm.waitForStarted(5000)) {
        std::fprintf(stderr, "could not start openbox (scripts/deps.sh installs it)\n");
        return 1;
    }
    // The manager announces itself on the root window once it manages the screen.
    QDeadlineTimer deadline(10000);
    bool managing = false;
    while (!managing && !deadline.hasExpired()) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        managing = xprop.waitForFinished(2000) && xprop.readAllStandardOutput().contains("window id");
        if (!managing) QThread::msleep(50);
    }
    if (!managing) {
        std::fprintf(stderr, "openbox did not take the screen\n");
        return 1;
    }
    int result = 1;
    {
        QApplication app(argc, argv);
        // A window mapped while the manager is still settling may never be framed: every
        // test starts only once a fresh probe window gets its frame.
        bool framed = false;
        for (int attempt = 0; attempt < 50 && !framed; ++attempt) {
            QWidget probe;
            probe.show();
            QDeadlineTimer probeDeadline(500);
            while (!framed && !probeDeadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                framed = probe.frameGeometry() != probe.geometry();
                if (!framed) QThread::msleep(10);
            }
        }
        if (!framed) {
            std::fprintf(stderr, "openbox draws no frames\n");
            return 1;
        }
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    wm.terminate();
    wm.waitForFinished(3000);
    return result;
}
