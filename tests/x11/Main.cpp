// Test main for the tests that need a real X desktop in this process: a private Xvfb for
// the whole run, and the application on the xcb platform, so that window-system requests
// such as the close box arrive as the user's own.
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    testsupport::Xvfb xvfb;
    if (!xvfb.started()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    xvfb.useForThisProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
