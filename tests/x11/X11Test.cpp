/*
 * Waits on conditions while Qt's event loop runs, and acts as a second X client over a raw xcb
 * connection to the test server. That connection is separate from Qt's, so its key grabs compete
 * with the program's own and its paste requests reach the program as another client's would. The
 * server pointer must be set before such a client is constructed, since the constructor reads the
 * display name from it.
 */
#include "x11/X11Test.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <string>

namespace pirok::testing {

bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds returns true without
        // running any events.
        if (timer.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

OtherClient::OtherClient() : connection_(xcb_connect(x11Server->display().c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

OtherClient::~OtherClient() { xcb_disconnect(connection_); }

int OtherClient::grab(std::uint8_t keycode, std::uint16_t modifiers) {
    const auto cookie = xcb_grab_key_checked(connection_, 0, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
    // Waits for the server's verdict, so on return the grab is either in place or refused. A key
    // and modifiers already grabbed by another client give BadAccess, 10.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    const int code = error ? error->error_code : 0;
    std::free(error);
    return code;
}

namespace {

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t out = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return out;
}

}  // namespace

std::optional<std::string> OtherClient::selection(const std::string& name) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t property = atom(connection_, "PIROK_PASTE");
    xcb_convert_selection(connection_, window, atom(connection_, name), atom(connection_, "UTF8_STRING"), property,
                          XCB_CURRENT_TIME);
    // Polling does not send buffered requests, so without this flush the owner might never be
    // asked.
    xcb_flush(connection_);
    std::optional<std::string> text;
    bool answered = false;
    // The owner may be this very program: its event loop runs while the answer is awaited.
    waitUntil([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks an event sent by a client, as a selection's answer is: 31 arrives
            // as 159, and the mask brings it back to 31.
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                answered = true;
                // No property means the conversion was refused: the wait ends and the text stays
                // empty.
                if (reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE) {
                    // The length counts four-byte units, so up to 4 MiB is read.
                    xcb_get_property_reply_t* reply = xcb_get_property_reply(
                        connection_,
                        xcb_get_property(connection_, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                        nullptr);
                    if (reply) {
                        text = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
                    }
                    std::free(reply);
                }
            }
            std::free(event);
        }
        return answered;
    });
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
    return text;
}

void OtherClient::ungrab(std::uint8_t keycode, std::uint16_t modifiers) {
    xcb_ungrab_key(connection_, keycode, root_, modifiers);
    xcb_flush(connection_);
    // A round trip, so the server has done it before the test goes on.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace pirok::testing
