// The documentation window on a real X desktop: its close box, asked for through the X
// server as a window manager does it (WM_DELETE_WINDOW), and its stacking order.
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/HelpF.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "tests/x11/X11Requests.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QTest>
#include <QTextBrowser>

using namespace qlxbox::core;
using namespace qlxbox::windows;
using testsupport::PressCloseBox;
using testsupport::StackingIndex;

namespace {

// Both tests work on program-wide state (the identity, the home address and the one help window),
// so each fills it in itself and the fixture clears it afterwards.
class HelpDesktopTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Deleting null does nothing, so this also serves a test that stopped before the window
        // was built.
        delete gWindows.Help.data();
        HelpHomeUrl.clear();
        gIdentity = AppIdentity{};
    }
};

TEST_F(HelpDesktopTest, HidesAndDocumentationShowsTheLastPageAgain) {
    gIdentity.AppFolder = QStringLiteral(QLX_BIN_DIR "/");
    gIdentity.AppName = QStringLiteral("QLXBox");
    SetupDocumentation();
    ASSERT_FALSE(HelpHomeUrl.isEmpty());
    auto& help = static_cast<HelpF&>(LoadHelpF());
    ShowDocumentation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));

    QTextBrowser* browser = help.HelpBrowser;
    // Resolved against the current page, the bare file name gives its neighbour in the same
    // folder, a page other than the home page.
    const QUrl page = browser->source().resolved(QUrl(QStringLiteral("Troubleshooting.htm")));
    browser->setSource(page);
    ASSERT_EQ(browser->source(), page);
    const WId native = help.winId();

    // The request goes out through the X server and comes back as an event, so the hiding is
    // waited for.
    PressCloseBox(help);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !help.isVisible(); }, 5000));
    // The steps below still use the help reference, so the test stops here if the window was
    // deleted.
    ASSERT_TRUE(gWindows.Help);

    ShowDocumentation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_EQ(browser->source(), page);
    // A refused close keeps the native window; an accepted one would have destroyed it.
    EXPECT_EQ(help.winId(), native);
    // One step back reaches the home page: the history outlived the close, and showing the window
    // again added no entry to it.
    help.Menu_Back->trigger();
    EXPECT_EQ(browser->source(), QUrl(HelpHomeUrl));
}

TEST_F(HelpDesktopTest, DocumentationBringsAnOpenWindowToTheFront) {
    gIdentity.AppFolder = QStringLiteral(QLX_BIN_DIR "/");
    gIdentity.AppName = QStringLiteral("QLXBox");
    SetupDocumentation();
    QWidget& help = LoadHelpF();
    ShowDocumentation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));

    QWidget other;
    other.setGeometry(help.geometry());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // Without this wait the last check could pass with nothing raised.
    ASSERT_TRUE(QTest::qWaitFor([&] { return StackingIndex(other) > StackingIndex(help); }, 5000));

    ShowDocumentation();
    EXPECT_TRUE(QTest::qWaitFor([&] { return StackingIndex(help) > StackingIndex(other); }, 5000));
}

}  // namespace
