/*
 * Finds another window on an X display by its exact title and brings it to the front, over an xcb
 * connection of its own. The constructor connects, picks the root window and looks up the atoms;
 * only if all of that succeeds do the other methods do anything. findByTitle walks the windows
 * from topLevelWindows and returns an id, which activate takes. How activate proceeds depends on
 * whether a window manager runs and what it says it supports. Outside the xcb platform,
 * OpenWindowList returns a list that finds nothing.
 */
#include "platform/desktop/WindowList.h"

#include <QGuiApplication>
#include <QList>

#include <xcb/xcb.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

// Answers as a window list with no matches would, so callers need no null check.
class UnavailableWindowList final : public WindowList {
public:
    bool available() const override { return false; }
    WindowId findByTitle(const QString&) override { return 0; }
    bool activate(WindowId) override { return false; }
};

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free,
// not delete.
template <typename Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

// Longest title read, in 32-bit units; a longer title cannot equal ours anyway.
constexpr uint32_t kTitleUnits = 1024;
// EWMH source indication: 2 is a request on the user's direct behalf (like a task bar
// click); window managers honour it where they would refuse an application's own (1).
constexpr uint32_t kSourceUser = 2;

class X11WindowList final : public WindowList {
public:
    explicit X11WindowList(const QByteArray& display) {
        int screenNumber = 0;
        // A null name makes xcb take the display from the DISPLAY environment variable.
        // xcb_connect returns an object even when it fails, hence the separate error check.
        connection_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // The display name may choose a screen: ":0.1" sets screenNumber to 1, so one step is made
        // from the first screen.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) return;
        root_ = screens.data->root;

        const char* names[] = {"_NET_CLIENT_LIST",   "_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME",  "UTF8_STRING",
                               "_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK",  "_NET_SUPPORTED"};
        xcb_intern_atom_cookie_t cookies[std::size(names)];
        // All requests go out before the first reply is read, so the seven atoms cost one round
        // trip instead of seven.
        for (size_t i = 0; i < std::size(names); ++i)
            cookies[i] = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
        // Must keep the order of names: reply i is stored through entry i.
        xcb_atom_t* atoms[] = {&clientList_,      &clientListStacking_, &netWmName_,   &utf8String_,
                               &netActiveWindow_, &supportingWmCheck_,  &netSupported_};
        for (size_t i = 0; i < std::size(names); ++i) {
            ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
            // Leaves ready_ false, so a partly filled set of atoms is not used.
            if (!reply) return;
            *atoms[i] = reply->atom;
        }
        ready_ = true;
    }
    // Also right after a failed connect, since xcb wants the error object released the same way.
    ~X11WindowList() override { xcb_disconnect(connection_); }

    bool available() const override { return ready_; }

    WindowId findByTitle(const QString& title) override {
        if (!ready_) return 0;
        const QList<xcb_window_t> windows = topLevelWindows();
        // Ask for every title at once and read the answers in order: one round trip.
        QList<xcb_get_property_cookie_t> netNames, names;
        for (xcb_window_t window : windows) {
            netNames << xcb_get_property(connection_, 0, window, netWmName_, utf8String_, 0, kTitleUnits);
            names << xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                      kTitleUnits);
        }
        WindowId found = 0;
        for (qsizetype i = 0; i < windows.size(); ++i) {
            // A window closed since it was listed gives a null reply here and simply counts as
            // having no title.
            ReplyPtr<xcb_get_property_reply_t> netName(xcb_get_property_reply(connection_, netNames[i], nullptr));
            ReplyPtr<xcb_get_property_reply_t> name(xcb_get_property_reply(connection_, names[i], nullptr));
            if (found) continue;  // the remaining replies still have to be collected
            QString text;
            bool complete = false;
            // The UTF-8 title wins when it is present and not empty; WM_NAME is then not
            // consulted, even if the UTF-8 title does not match.
            if (netName && netName->type == utf8String_ && netName->format == 8 &&
                xcb_get_property_value_length(netName.get()) > 0) {
                text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(netName.get())),
                                         xcb_get_property_value_length(netName.get()));
                // bytes_after counts what lay beyond the 1024 units (4096 bytes) asked for; a
                // title cut off there is not compared.
                complete = netName->bytes_after == 0;
            } else if (name && name->format == 8 && xcb_get_property_value_length(name.get()) > 0) {
                const auto* bytes = static_cast<const char*>(xcb_get_property_value(name.get()));
                const int length = xcb_get_property_value_length(name.get());
                // STRING is Latin-1; COMPOUND_TEXT of a plain ASCII title reads the same.
                text =
                    name->type == utf8String_ ? QString::fromUtf8(bytes, length) : QString::fromLatin1(bytes, length);
                complete = name->bytes_after == 0;
            }
            // The match is exact, case included, and an empty title matches nothing. The first hit
            // stays, which is the topmost window where the order is known.
            if (complete && !text.isEmpty() && text == title) found = windows[i];
        }
        return found;
    }

    bool activate(WindowId id) override {
        if (!ready_ || id == 0) return false;
        const auto window = static_cast<xcb_window_t>(id);
        // Mapping restores an iconified window (a window manager takes it as the request
        // to deiconify) and shows an unmapped one where none runs.
        xcb_map_window(connection_, window);
        // Both are checked because the list of supported features may be left over from a manager
        // that has ended.
        if (windowManagerRuns() && supports(netActiveWindow_)) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = netActiveWindow_;
            event.data.data32[0] = kSourceUser;
            event.data.data32[1] = XCB_CURRENT_TIME;
            event.data.data32[2] = XCB_NONE;
            // Sent to the root with the substructure masks, which is where a window manager
            // listens; event.window names the window meant.
            xcb_send_event(connection_, 0, root_,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&event));
        } else {
            // Without the activation message the window is raised directly. The focus is set only
            // when no manager runs, as otherwise it is the manager's to give.
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            if (!windowManagerRuns())
                xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        }
        // A round trip, so that all of it has reached the server before this instance ends.
        ReplyPtr<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        // True means that the server has processed the requests, not that the window came to the
        // front: a manager may still decline.
        return sync != nullptr;
    }

private:
    // Waits for the answer, one round trip a call. The property is read from its start and left in
    // place; units counts 32-bit pieces.
    ReplyPtr<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t units) {
        return ReplyPtr<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, name, type, 0, units), nullptr));
    }

    // A missing reply, or one of another type or format, gives an empty list, so callers can pass
    // a failed request straight in.
    static QList<xcb_window_t> windows(const xcb_get_property_reply_t* reply) {
        QList<xcb_window_t> list;
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return list;
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an id takes four: 12 bytes are 3 windows.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) list << ids[i];
        return list;
    }

    // The window manager's client list where it keeps one, else the root's children;
    // topmost first where the order is known.
    QList<xcb_window_t> topLevelWindows() {
        constexpr uint32_t kMany = 1 << 16;
        QList<xcb_window_t> stacking = windows(property(root_, clientListStacking_, XCB_ATOM_WINDOW, kMany).get());
        // The stacking list runs bottom to top, so it is reversed: 5, 8, 9 becomes 9, 8, 5.
        if (!stacking.isEmpty()) return {stacking.rbegin(), stacking.rend()};
        QList<xcb_window_t> clients = windows(property(root_, clientList_, XCB_ATOM_WINDOW, kMany).get());
        // This list is in the order the windows were mapped, which says nothing about which is on
        // top.
        if (!clients.isEmpty()) return clients;
        ReplyPtr<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        QList<xcb_window_t> children;
        if (!tree) return children;
        const xcb_window_t* ids = xcb_query_tree_children(tree.get());
        // query_tree lists bottom to top.
        for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) children << ids[i];
        return children;
    }

    // EWMH: the root names a check window that names itself; a stale property left by a
    // window manager that died names a window that is gone or names nothing.
    bool windowManagerRuns() {
        const QList<xcb_window_t> check = windows(property(root_, supportingWmCheck_, XCB_ATOM_WINDOW, 1).get());
        // Exactly one id is expected; an absent property gives an empty list and counts as no
        // manager.
        if (check.size() != 1) return false;
        const QList<xcb_window_t> self = windows(property(check[0], supportingWmCheck_, XCB_ATOM_WINDOW, 1).get());
        return self.size() == 1 && self[0] == check[0];
    }

    // Reads at most 4096 atoms; a missing or malformed list counts as not supported.
    bool supports(xcb_atom_t atom) {
        ReplyPtr<xcb_get_property_reply_t> reply = property(root_, netSupported_, XCB_ATOM_ATOM, 4096);
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        return std::find(atoms, atoms + count, atom) != atoms + count;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    // Set last in the constructor, once connection, root and atoms are all there; the public
    // methods test it before they use any of them.
    bool ready_ = false;
    xcb_atom_t clientList_ = XCB_NONE;
    xcb_atom_t clientListStacking_ = XCB_NONE;
    xcb_atom_t netWmName_ = XCB_NONE;
    xcb_atom_t utf8String_ = XCB_NONE;
    xcb_atom_t netActiveWindow_ = XCB_NONE;
    xcb_atom_t supportingWmCheck_ = XCB_NONE;
    xcb_atom_t netSupported_ = XCB_NONE;
};

}  // namespace

std::unique_ptr<WindowList> OpenWindowList() {
    // The empty name leads to the display in the environment.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return OpenX11WindowList({});
    return std::make_unique<UnavailableWindowList>();
}

// The result is not null even when the connection failed; available() tells the two apart.
std::unique_ptr<WindowList> OpenX11WindowList(const QByteArray& display) {
    return std::make_unique<X11WindowList>(display);
}

}  // namespace platform
