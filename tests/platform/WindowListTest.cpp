// The X11 window list on a private X server: titles compared exactly, the window
// manager's client list preferred to the root's children, and activation with and
// without a window manager. Windows of "other programs" are made on a second connection.
#include "platform/desktop/WindowList.h"
#include "tests/support/Xvfb.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

using platform::WindowList;

namespace {

const QString kTitle = QStringLiteral("QLXBox - Set Parameters");

// A plain X client that makes windows and inspects them.
class XClient {
public:
    // xcb_connect gives an object even when it fails, so the error has to be asked for. On failure
    // root_ stays XCB_NONE, which is what ok() tests. The first screen's root is used.
    explicit XClient(const QString& display) {
        connection_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    // A connection in the error state must be released as well, so there is no condition here.
    ~XClient() { xcb_disconnect(connection_); }
    // The connection has one owner; a copy would disconnect it a second time.
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return root_ != XCB_NONE; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    // The 0 asks the server to create an atom it does not know yet, so XCB_NONE comes back only if
    // the request failed. Replies are allocated with malloc, hence std::free as the deleter.
    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : XCB_NONE;
    }

    // netName goes to _NET_WM_NAME as UTF-8, wmName to WM_NAME as STRING (Latin-1 bytes).
    xcb_window_t window(std::optional<QByteArray> netName, std::optional<QByteArray> wmName, bool mapped) {
        const xcb_window_t id = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_, 10, 10, 100, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // A missing name leaves the property off the window, while an empty one sets it with
        // length 0. The title cases need both.
        if (netName) setBytes(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *netName);
        if (wmName) setBytes(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *wmName);
        if (mapped) xcb_map_window(connection_, id);
        // The list under test has its own connection, and the server keeps no order between
        // connections. Without this round trip it could search before the window exists.
        sync();
        return id;
    }
    void destroy(xcb_window_t id) {
        xcb_destroy_window(connection_, id);
        sync();
    }
    // Does not wait for the server; window() sends several of these and syncs once at the end.
    void setBytes(xcb_window_t id, xcb_atom_t property, xcb_atom_t type, const QByteArray& value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, property, type, 8,
                            static_cast<uint32_t>(value.size()), value.constData());
    }
    // Replaces the whole property. The format is 32, so the length counts ids and not bytes.
    void setIds(xcb_window_t id, const char* property, xcb_atom_t type, const std::vector<uint32_t>& ids) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, atom(property), type, 32,
                            static_cast<uint32_t>(ids.size()), ids.data());
        sync();
    }
    void remove(xcb_window_t id, const char* property) {
        xcb_delete_property(connection_, id, atom(property));
        sync();
    }
    // With no sibling named, "above" means on top of all siblings. It works directly only while no
    // other client redirects requests on the root.
    void raise(xcb_window_t id) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }

    bool viewable(xcb_window_t id) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, id), nullptr),
            &std::free);
        // Viewable is more than mapped: the ancestors must be mapped too. For these children of
        // the root it comes to the same.
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    xcb_window_t topmost() {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr), &std::free);
        const int n = tree ? xcb_query_tree_children_length(tree.get()) : 0;
        // The server lists children from bottom to top, so the last one is the topmost.
        return n > 0 ? xcb_query_tree_children(tree.get())[n - 1] : XCB_NONE;
    }
    xcb_window_t focus() {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr), &std::free);
        return reply ? reply->focus : XCB_NONE;
    }
    // Asks for something cheap and throws the answer away. The server handles one connection's
    // requests in order, so once the reply is here all earlier requests have been carried out.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // Events that reached this client, as (response type, the event's 32 bytes).
    std::vector<xcb_generic_event_t> events() {
        // The round trip also brings in the events the server sent before the reply, so the
        // polling below does not miss them.
        sync();
        std::vector<xcb_generic_event_t> list;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            list.push_back(*event);
            std::free(event);
        }
        return list;
    }

private:
    xcb_connection_t* connection_ = nullptr;
    // Doubles as the sign of a working connection, see ok().
    xcb_window_t root_ = XCB_NONE;
};

// One X server serves the whole suite, while each test gets a new client and a new window list.
// Whatever a test sets on the root window outlives its client and has to be removed by the test.
class WindowListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new testsupport::Xvfb;
        // Xvfb resets itself when its last client leaves, and refuses connections meanwhile.
        if (xvfb_->started()) keepAlive_ = new XClient(xvfb_->display());
    }
    static void TearDownTestSuite() {
        // The client goes first, while its server is still running.
        delete keepAlive_;
        keepAlive_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so the tests may use other_
        // and list_ unchecked.
        ASSERT_TRUE(xvfb_->started()) << "Xvfb did not start";
        other_ = std::make_unique<XClient>(xvfb_->display());
        ASSERT_TRUE(other_->ok());
        list_ = platform::OpenX11WindowList(xvfb_->display().toLocal8Bit());
        ASSERT_TRUE(list_->available());
    }

    static testsupport::Xvfb* xvfb_;
    static XClient* keepAlive_;
    std::unique_ptr<XClient> other_;  // closing it destroys its windows
    // Declared after other_ and therefore closed before it.
    std::unique_ptr<WindowList> list_;
};
testsupport::Xvfb* WindowListTest::xvfb_ = nullptr;
XClient* WindowListTest::keepAlive_ = nullptr;

// Without a value the property is not set at all; an empty value sets an empty property.
struct TitleWindow {
    std::optional<QByteArray> netName;
    std::optional<QByteArray> wmName;
    bool mapped;
};
struct TitleCase {
    const char* name;
    std::vector<TitleWindow> windows;
    QString title;
    int found;  // index into windows, -1 for none
};

TEST_F(WindowListTest, TitlesComparedExactly) {
    // The title is plain ASCII, so the same bytes serve as UTF-8 for _NET_WM_NAME and as Latin-1
    // for WM_NAME.
    const QByteArray exact = kTitle.toUtf8();
    const QList<TitleCase> cases = {
        {"UTF-8 name", {{exact, std::nullopt, true}}, kTitle, 0},
        {"letter case differs", {{"qlxbox - set parameters", std::nullopt, true}}, kTitle, -1},
        {"letter case differs, WM_NAME", {{std::nullopt, "QLXBOX - SET PARAMETERS", true}}, kTitle, -1},
        {"WM_NAME when there is no UTF-8 name", {{std::nullopt, exact, true}}, kTitle, 0},
        {"empty UTF-8 name falls back to WM_NAME", {{"", exact, true}}, kTitle, 0},
        {"UTF-8 name wins over WM_NAME", {{"Something else", exact, true}}, kTitle, -1},
        {"trailing blank", {{exact + " ", std::nullopt, true}}, kTitle, -1},
        {"longer title", {{exact + "2", std::nullopt, true}}, kTitle, -1},
        {"shorter title", {{"QLXBox - Set", std::nullopt, true}}, kTitle, -1},
        {"unmapped window counts", {{exact, std::nullopt, false}}, kTitle, 0},
        {"untitled windows passed over",
         {{std::nullopt, std::nullopt, true}, {"", "", true}, {exact, std::nullopt, true}},
         kTitle,
         2},
        {"non-ASCII UTF-8",
         {{"R\xc3\xa9glages \xc2\xb5V", std::nullopt, true}},
         QString::fromUtf8("R\xc3\xa9glages \xc2\xb5V"),
         0},
        {"Latin-1 WM_NAME", {{std::nullopt, "R\xe9glages", true}}, QString::fromUtf8("R\xc3\xa9glages"), 0},
        {"empty title is never found", {{"", "", true}}, QString(), -1},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<xcb_window_t> made;
        for (const TitleWindow& w : c.windows) made.push_back(other_->window(w.netName, w.wmName, w.mapped));
        // Ids are stored in the order of c.windows, so found = 2 picks the third window made. No
        // match is the id 0.
        const WindowList::WindowId expected = c.found < 0 ? 0 : made[static_cast<size_t>(c.found)];
        EXPECT_EQ(list_->findByTitle(c.title), expected);
        // All cases share one server, and a window left over with the exact title would be found
        // by the next case that expects none.
        for (xcb_window_t id : made) other_->destroy(id);
    }
}

TEST_F(WindowListTest, TopmostWindowFirst) {
    // A new window is placed on top of its siblings, so the second one starts above the first.
    const xcb_window_t lower = other_->window(kTitle.toUtf8(), std::nullopt, true);
    const xcb_window_t upper = other_->window(kTitle.toUtf8(), std::nullopt, true);
    EXPECT_EQ(list_->findByTitle(kTitle), upper);
    other_->raise(lower);
    EXPECT_EQ(list_->findByTitle(kTitle), lower);
}

TEST_F(WindowListTest, WindowManagerClientListPreferred) {
    const xcb_window_t listed = other_->window(kTitle.toUtf8(), std::nullopt, true);
    const xcb_window_t unlisted = other_->window(kTitle.toUtf8(), std::nullopt, true);  // on top
    const xcb_window_t untitled = other_->window(std::nullopt, std::nullopt, true);
    const xcb_window_t root = other_->root();

    // The root's children alone would give the unlisted window, which is on top; the list has to
    // win.
    other_->setIds(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {untitled, listed});
    EXPECT_EQ(list_->findByTitle(kTitle), listed);
    other_->setIds(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {untitled});
    // Two windows still carry the title, yet a client list without a match is final: there is no
    // second search through the root's children.
    EXPECT_EQ(list_->findByTitle(kTitle), 0u);

    // The stacking list runs bottom to top.
    other_->setIds(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {unlisted, listed});
    // _NET_CLIENT_LIST still holds just the untitled window, so a match shows that the stacking
    // list is preferred. The server itself has the unlisted window on top, so the order comes from
    // the property.
    EXPECT_EQ(list_->findByTitle(kTitle), listed);
    other_->setIds(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {listed, unlisted});
    EXPECT_EQ(list_->findByTitle(kTitle), unlisted);

    // With both lists gone the search is back to the root's children. The removal also matters to
    // later tests, which share this root window.
    other_->remove(root, "_NET_CLIENT_LIST_STACKING");
    other_->remove(root, "_NET_CLIENT_LIST");
    EXPECT_EQ(list_->findByTitle(kTitle), unlisted);
}

TEST_F(WindowListTest, ActivateWithoutWindowManagerMapsRaisesAndFocuses) {
    const xcb_window_t hidden = other_->window(kTitle.toUtf8(), std::nullopt, false);
    // Made later, so it lies above the hidden window and activation has something to raise it
    // over.
    const xcb_window_t cover = other_->window("cover", std::nullopt, true);
    ASSERT_FALSE(other_->viewable(hidden));
    ASSERT_EQ(list_->findByTitle(kTitle), hidden);
    // The state is read right afterwards without waiting, so activate() must have had its requests
    // carried out by the time it returns. Mapping must come before focusing, as the X server
    // refuses focus to a window that is not viewable.
    EXPECT_TRUE(list_->activate(hidden));
    EXPECT_TRUE(other_->viewable(hidden));
    EXPECT_EQ(other_->topmost(), hidden);
    EXPECT_EQ(other_->focus(), hidden);

    other_->raise(cover);
    ASSERT_EQ(other_->topmost(), cover);
    // This time the window is already mapped, so the raise has to happen regardless of the map
    // state.
    EXPECT_TRUE(list_->activate(hidden));
    EXPECT_EQ(other_->topmost(), hidden);
}

// A stand-in window manager on its own connection: it holds substructure redirection on
// the root, so it receives what activation asks of a window manager.
class FakeWindowManager {
public:
    // announce puts the check window on the root, selfCheck lets that window name itself, and
    // activeWindow lists _NET_ACTIVE_WINDOW as supported. Together they set how much of a window
    // manager activation gets to see.
    FakeWindowManager(const QString& display, bool announce, bool selfCheck, bool activeWindow) : x_(display) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Only one client at a time may hold redirection on a window. The checked request makes a
        // refusal visible here; no error means null.
        ok_ = x_.ok() && !xcb_request_check(x_.connection(), xcb_change_window_attributes_checked(
                                                                 x_.connection(), x_.root(), XCB_CW_EVENT_MASK, &mask));
        check_ = x_.window(std::nullopt, std::nullopt, false);
        if (announce) x_.setIds(x_.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check_});
        // By the EWMH convention the check window must carry the same property naming itself. An
        // id on the root alone may be left from a manager that has gone.
        if (selfCheck) x_.setIds(check_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check_});
        std::vector<uint32_t> supported = {x_.atom("_NET_CLIENT_LIST")};
        if (activeWindow) supported.push_back(x_.atom("_NET_ACTIVE_WINDOW"));
        x_.setIds(x_.root(), "_NET_SUPPORTED", XCB_ATOM_ATOM, supported);
        // Throws away the events caused by this setup, so that seen() starts with an empty queue.
        x_.events();
    }
    ~FakeWindowManager() {
        // Properties on the root stay when the connection closes, and the next manager or test
        // would find them. The check window needs no such care, as it goes with the connection.
        x_.remove(x_.root(), "_NET_SUPPORTING_WM_CHECK");
        x_.remove(x_.root(), "_NET_SUPPORTED");
    }
    bool ok() const { return ok_; }
    XClient& x() { return x_; }

    struct Seen {
        bool mapRequest = false;
        bool raiseRequest = false;
        bool activeWindowMessage = false;
        // Has a meaning only when activeWindowMessage is true.
        uint32_t source = 0;
    };
    // Reads the queue empty, so a second call reports only what came in between. Call it once
    // after the activation in question.
    Seen seen(xcb_window_t window) {
        Seen s;
        const xcb_atom_t active = x_.atom("_NET_ACTIVE_WINDOW");
        // The requests travel through the server; give them a moment.
        QTest::qWait(50);
        for (const xcb_generic_event_t& e : x_.events()) {
            // The top bit marks events sent by another client with SendEvent, which is how the
            // activation message travels. Such a client message arrives as 161, and 161 & 0x7f
            // gives 33, XCB_CLIENT_MESSAGE.
            switch (e.response_type & 0x7f) {
            case XCB_MAP_REQUEST:
                // Results are gathered with |=, so a later event for another window does not erase
                // a match.
                s.mapRequest |= reinterpret_cast<const xcb_map_request_event_t&>(e).window == window;
                break;
            case XCB_CONFIGURE_REQUEST: {
                const auto& c = reinterpret_cast<const xcb_configure_request_event_t&>(e);
                // stack_mode means something only when its bit is set in value_mask; a request
                // that just moves or resizes must not count as a raise.
                s.raiseRequest |= c.window == window && (c.value_mask & XCB_CONFIG_WINDOW_STACK_MODE) &&
                                  c.stack_mode == XCB_STACK_MODE_ABOVE;
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(e);
                // The format is checked before the data is read as 32-bit words.
                if (m.type == active && m.window == window && m.format == 32) {
                    s.activeWindowMessage = true;
                    s.source = m.data.data32[0];
                }
                break;
            }
            default: break;
            }
        }
        return s;
    }

private:
    // A connection of its own is needed because redirection applies to the requests of other
    // clients, not to those of the client that holds it.
    XClient x_;
    bool ok_ = false;
    xcb_window_t check_ = XCB_NONE;
};

TEST_F(WindowListTest, ActivateAsksTheWindowManager) {
    // The first three flags go to FakeWindowManager; the last two say which way of bringing the
    // window forward it must see.
    struct Case {
        const char* name;
        bool announce, selfCheck, activeWindow;
        bool expectMessage, expectRaise;
    };
    const Case cases[] = {
        {"EWMH window manager", true, true, true, true, false},
        {"window manager without _NET_ACTIVE_WINDOW", true, true, false, false, true},
        {"stale check window: no window manager", true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Left unmapped, so the one map request that can arrive comes from activate().
        const xcb_window_t iconified = other_->window(kTitle.toUtf8(), std::nullopt, false);
        // Lives for one pass of the loop, which frees the redirection on the root for the next
        // case's manager.
        FakeWindowManager wm(xvfb_->display(), c.announce, c.selfCheck, c.activeWindow);
        ASSERT_TRUE(wm.ok());
        EXPECT_TRUE(list_->activate(iconified));
        const FakeWindowManager::Seen seen = wm.seen(iconified);
        EXPECT_TRUE(seen.mapRequest);
        EXPECT_EQ(seen.activeWindowMessage, c.expectMessage);
        if (c.expectMessage) {
            // In EWMH, source 2 stands for a request made on the user's direct action, which
            // window managers may treat more favourably than an application's own.
            EXPECT_EQ(seen.source, 2u);
        }
        // The raise is expected exactly where the message is not: a manager that supports
        // _NET_ACTIVE_WINDOW is left to do the stacking itself.
        EXPECT_EQ(seen.raiseRequest, c.expectRaise);
        other_->destroy(iconified);
    }
}

// Real programs' windows: xmessage sets its title the way toolkits of its age do.
TEST_F(WindowListTest, AnotherProgramsWindow) {
    const auto start = [&](const QString& title) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the program's window to the private server instead of the display the tests were
        // started from.
        env.insert(QStringLiteral("DISPLAY"), xvfb_->display());
        process->setProcessEnvironment(env);
        process->start(QStringLiteral("xmessage"), {QStringLiteral("-title"), title, QStringLiteral("hello")});
        return process;
    };
    const auto stop = [](QProcess& process) {
        process.kill();
        // Waits for the end, so that the QProcess is not destroyed while its program is still
        // running.
        process.waitForFinished(3000);
    };
    auto lower = start(QStringLiteral("qlxbox - set parameters"));
    ASSERT_TRUE(lower->waitForStarted(5000));
    // A started process does not have its window yet, so the search is repeated for up to 10
    // seconds.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return list_->findByTitle(QStringLiteral("qlxbox - set parameters")) != 0; }, 10000));
    // The only window so far differs from the wanted title in letter case alone and must not
    // match.
    EXPECT_EQ(list_->findByTitle(kTitle), 0u);

    auto exact = start(kTitle);
    ASSERT_TRUE(exact->waitForStarted(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list_->findByTitle(kTitle) != 0; }, 10000));
    // Both windows are open now, and each title must lead to its own.
    EXPECT_NE(list_->findByTitle(kTitle), list_->findByTitle(QStringLiteral("qlxbox - set parameters")));
    stop(*exact);
    stop(*lower);
}

// Needs no X server and therefore does not use the fixture.
TEST(WindowListSelection, NoListOffX11) {
    // The tests run on the offscreen platform.
    const std::unique_ptr<WindowList> list = platform::OpenWindowList();
    // Where there is no X11 an object is still returned, not null. Its answers are the harmless
    // ones: nothing found, nothing activated.
    EXPECT_FALSE(list->available());
    EXPECT_EQ(list->findByTitle(kTitle), 0u);
    EXPECT_FALSE(list->activate(1));

    // A display number where no server is expected, so the connection fails. The result must
    // behave like the list off X11.
    const std::unique_ptr<WindowList> unreachable = platform::OpenX11WindowList(":2147");
    EXPECT_FALSE(unreachable->available());
    EXPECT_EQ(unreachable->findByTitle(kTitle), 0u);
}

}  // namespace
