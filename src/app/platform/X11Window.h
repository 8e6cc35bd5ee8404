#pragma once
// What the application asks of the X server directly, where Qt has no word for it: the
// application's own connection, the compositing manager's presence, a window's desktop and
// states before it is mapped, and a window's input region (the part of it that takes the
// pointer; elsewhere the pointer reaches whatever lies below).
//
// Every function does nothing (or answers false) when the application does not run on X11.
#include <xcb/xcb.h>

#include <QRect>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace pirok {

// The connection of the application's X11 platform; null elsewhere.
xcb_connection_t* x11Connection();

// A reply of xcb, freed with free().
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// The atom of a name (interned if needed); XCB_ATOM_NONE without a connection.
xcb_atom_t x11Atom(xcb_connection_t* connection, const std::string& name);
// The atoms of the names, in their order, asked for together: one wait for the server.
std::vector<xcb_atom_t> x11Atoms(xcb_connection_t* connection, std::initializer_list<std::string_view> names);

// Whether a compositing manager runs on the default screen: some client owns _NET_WM_CM_S<n>.
bool compositorActive();

// Prepares a top-level widget before its window is made: the window has an alpha channel
// whether or not a compositor runs now, so that it blends as soon as one does. Where none does,
// the window's transparent parts show black: the caller cuts it to what it draws, and follows
// CompositorWatch to cut it or leave it whole. True when a compositor runs now.
bool prepareBlending(QWidget& window);

// Marks a window that is not mapped yet as present on every desktop (_NET_WM_DESKTOP
// 0xFFFFFFFF) and adds sticky, above, skip-taskbar and skip-pager to its _NET_WM_STATE, keeping
// the states already there. The window manager reads them when the window is mapped.
void markEverywhereAndAbove(xcb_window_t window);

// The window's input region becomes these rectangles (window coordinates in device pixels);
// an empty list takes no pointer input at all. False when the server cannot shape windows.
bool setInputRegion(xcb_window_t window, const std::vector<QRect>& rectangles);

}  // namespace pirok
