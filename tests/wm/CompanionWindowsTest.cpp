// The companion windows under a window manager: none asks for a minimize button or the
// minimize function, and one that the manager minimizes all the same (openbox offers it
// in its window menu whatever the window asks) comes straight back, so none is lost.
#include "qlxbox/windows/ProgramWindows.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace qlxbox::windows;

namespace {

xcb_connection_t* Connection() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        Connection(), xcb_intern_atom(Connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// What the window asks of the manager (_MOTIF_WM_HINTS: flags, functions, decorations).
std::vector<std::uint32_t> MotifHints(QWidget& window) {
    std::vector<std::uint32_t> hints;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(Connection(),
                               xcb_get_property(Connection(), 0, static_cast<xcb_window_t>(window.winId()),
                                                Atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5),
                               nullptr);
    if (reply) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        hints.assign(data, data + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
    }
    return hints;
}

// What a task bar or xdotool sends to minimize a window (ICCCM WM_CHANGE_STATE, iconic).
void AskToMinimize(QWidget& window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = Atom("WM_CHANGE_STATE");
    event.data.data32[0] = 3;  // IconicState
    xcb_send_event(Connection(), 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(Connection());
}

TEST(CompanionWindows, OfferNoMinimizeAndStayUnminimized) {
    struct Case {
        const char* name;
        std::function<QWidget&()> load;
        // The system information window asks for no close box either; Qt can then name no
        // function at all, which leaves them all to the manager.
        bool namesFunctions;
    };
    const Case cases[] = {{"DevInfoF", LoadDevInfoF, true},
                          {"QLXTestF", LoadQLXTestF, true},
                          {"HelpF", LoadHelpF, true},
                          {"SysInfoF", LoadSysInfoF, false},
                          {"IVSweepF", LoadIVSweepF, true}};
    constexpr std::uint32_t HintFunctions = 1, FunctionMinimize = 8, FunctionClose = 0x20, DecorMinimize = 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget& window = c.load();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const std::vector<std::uint32_t> hints = MotifHints(window);
        ASSERT_GE(hints.size(), 3u);
        if (c.namesFunctions) {
            EXPECT_TRUE(hints[0] & HintFunctions);
            EXPECT_FALSE(hints[1] & FunctionMinimize);
            EXPECT_TRUE(hints[1] & FunctionClose);
        }
        EXPECT_FALSE(hints[2] & DecorMinimize);

        bool minimized = false;
        QObject::connect(window.windowHandle(), &QWindow::windowStateChanged, &window,
                         [&](Qt::WindowState state) { minimized = minimized || state == Qt::WindowMinimized; });
        AskToMinimize(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return minimized; }, 3000)) << "the manager did not minimize";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized() && window.isVisible(); }, 3000));
        QTest::qWait(100);
        EXPECT_FALSE(window.isMinimized());
        window.hide();
    }
    for (QWidget* w : {gWindows.DevInfo.data(), gWindows.Test.data(), gWindows.Help.data(), gWindows.SysInfo.data(),
                       gWindows.Sweep.data()})
        delete w;
}

}  // namespace
