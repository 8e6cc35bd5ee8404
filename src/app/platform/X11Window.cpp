/*
 * Sets window properties and input shapes over the X connection that Qt holds, and tells whether a
 * compositor runs. compositorActive, markEverywhereAndAbove and setInputRegion start from
 * x11Connection() and give up when it is null, as it is off X11. The two that change a window
 * flush at the end, since XCB otherwise keeps requests in its buffer.
 */
#include "app/platform/X11Window.h"

#include "app/platform/CompositorWatch.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace pirok {

// The connection belongs to Qt, so callers must not close it.
xcb_connection_t* x11Connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t x11Atom(xcb_connection_t* connection, const std::string& name) {
    // There is one entry per name even without a connection, so front() is always valid.
    return x11Atoms(connection, {name}).front();
}

// The atoms come in the order of the names, with XCB_ATOM_NONE where a request failed. Names not
// yet known to the server are created.
std::vector<xcb_atom_t> x11Atoms(xcb_connection_t* connection, std::initializer_list<std::string_view> names) {
    std::vector<xcb_atom_t> atoms(names.size(), XCB_ATOM_NONE);
    if (!connection) return atoms;
    std::vector<xcb_intern_atom_cookie_t> asked;
    asked.reserve(names.size());
    for (const std::string_view name : names) {
        asked.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, asked[i], nullptr));
        if (reply) atoms[i] = reply->atom;
    }
    return atoms;
}

namespace {

// The X screen the application's display names: ":1" is screen 0, ":1.2" screen 2.
int defaultScreenNumber() {
    const char* display = std::getenv("DISPLAY");
    if (!display) return 0;
    const std::string text = display;
    const auto colon = text.rfind(':');
    // Searching from the last colon keeps a dot in a host name out: "box.lan:1" has none after the
    // colon and gives screen 0.
    const auto dot = text.find('.', colon == std::string::npos ? 0 : colon);
    if (dot == std::string::npos) return 0;
    int number = 0;
    // The bound keeps the number at 9999 or less, so a long run of digits cannot overflow it.
    for (std::size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 1000; ++i) {
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

}  // namespace

bool compositorActive() {
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    // Each screen has its own selection, which a compositor owns while it runs: ":1.2" asks for
    // _NET_WM_CM_S2.
    const xcb_atom_t selection = x11Atom(c, "_NET_WM_CM_S" + std::to_string(defaultScreenNumber()));
    if (selection == XCB_ATOM_NONE) return false;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void markEverywhereAndAbove(xcb_window_t window) {
    xcb_connection_t* c = x11Connection();
    if (!c || window == XCB_NONE) return;
    // The bar's window waits for this before it is shown: the atoms are asked for all at once,
    // one wait for the server instead of one each.
    const auto atoms = x11Atoms(c, {"_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE",
                                    "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    const std::uint32_t everyDesktop = std::numeric_limits<std::uint32_t>::max();
    // Writing the properties directly works for a window not yet mapped; for a mapped one the
    // window manager expects request messages.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[0], XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);

    const xcb_atom_t stateAtom = atoms[1];
    // The write below replaces the whole property, so the states already there are read first and
    // kept.
    std::vector<xcb_atom_t> states;
    XcbReply<xcb_get_property_reply_t> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, stateAtom, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (current && current->format == 32 && current->type == XCB_ATOM_ATOM) {
        const auto* present = static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get()));
        states.assign(present, present + xcb_get_property_value_length(current.get()) / 4);
    }
    // The states begin at the third name asked for above, so the order of that list matters. A
    // state already present is not added twice.
    for (auto a = atoms.begin() + 2; a != atoms.end(); ++a) {
        if (*a != XCB_ATOM_NONE && std::find(states.begin(), states.end(), *a) == states.end()) states.push_back(*a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, stateAtom, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(c);
}

bool setInputRegion(xcb_window_t window, const std::vector<QRect>& rectangles) {
    xcb_connection_t* c = x11Connection();
    if (!c || window == XCB_NONE) return false;
    // XCB keeps this answer with the connection and owns it, so it must not be freed like a reply.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return false;
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(rectangles.size());
    for (const QRect& r : rectangles) {
        // A negative width or height would also wrap to a huge one in the unsigned fields.
        if (r.isEmpty()) continue;
        rects.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                         static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
    }
    // Replaces the whole input region. With no rectangles it becomes empty, and clicks then go
    // through to whatever lies below.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<std::uint32_t>(rects.size()), rects.data());
    xcb_flush(c);
    return true;
}

bool prepareBlending(QWidget& window) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
    // The attributes are set either way; the answer only tells whether a compositor is there to
    // blend the window.
    return CompositorWatch::shared().isActive();
}

}  // namespace pirok
