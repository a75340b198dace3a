// The documentation window on a real X desktop: its close box, asked for through the X
// server as a window manager does it (WM_DELETE_WINDOW), and its stacking order.
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/HelpF.h"
#include "qlxbox/windows/HelpM.h"

#include <QGuiApplication>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace qlxbox;

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void PressCloseBox(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = Atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// Position of the window in the X server's stacking order (higher is more to the front).
int StackingIndex(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    int index = -1;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            if (children[i] == static_cast<xcb_window_t>(window.winId())) index = i;
        std::free(tree);
    }
    return index;
}

class HelpDesktopTest : public ::testing::Test {
protected:
    void TearDown() override {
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
    const QUrl page = browser->source().resolved(QUrl(QStringLiteral("Troubleshooting.htm")));
    browser->setSource(page);
    ASSERT_EQ(browser->source(), page);
    const WId native = help.winId();

    PressCloseBox(help);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !help.isVisible(); }, 5000));
    ASSERT_TRUE(gWindows.Help);

    ShowDocumentation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_EQ(browser->source(), page);
    // A refused close keeps the native window; an accepted one would have destroyed it.
    EXPECT_EQ(help.winId(), native);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return StackingIndex(other) > StackingIndex(help); }, 5000));

    ShowDocumentation();
    EXPECT_TRUE(QTest::qWaitFor([&] { return StackingIndex(help) > StackingIndex(other); }, 5000));
}

}  // namespace
