// Test main for the tests that need a real X desktop in this process: a private Xvfb for
// the whole run, and the application on the xcb platform, so that window-system requests
// such as the close box arrive as the user's own.
#include "tests/support/Xvfb.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testsupport::Xvfb xvfb;
    if (!xvfb.started()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The private display has no session bus; without an address D-Bus would try to start
    // one for it (and leaks in the attempt).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
