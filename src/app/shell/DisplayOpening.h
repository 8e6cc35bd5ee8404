#pragma once
// Opening the X display for the application. Everything of ours below Qt speaks X11, so Qt is
// asked for its xcb platform unless the user chose one. Qt aborts, advising a reinstall, when that
// platform cannot connect, so the display is tried first and a missing one is a plain failure;
// and the connection that tried stays open until Qt's own is up: an X server resets when its last
// client leaves, and a connection that meets the reset fails.
//
// Qt's xcb platform is opened without the shared-memory extension (QT_XCB_NO_MITSHM, unless the
// user set it): with it, every frame that paints again a part that the last frame sent (each
// frame of an animation) first waits for a round trip to the X server, which costs more than
// sending the few changed pixels over the socket. The variable is taken away again once Qt's
// connection is up, so that no child process inherits it.
#include "core/base/Environment.h"

#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace pirok {

class DisplayOpening {
public:
    // The arguments for the application object: the command line's, with "-platform xcb" added
    // unless the environment sets QT_QPA_PLATFORM (not empty) or the command line names a
    // platform itself.
    static std::vector<std::string> applicationArguments(const Environment& environment,
                                                         const std::vector<std::string>& arguments);

    // Connects to the environment's display when Qt is to use xcb (asked for above, or chosen
    // with QT_QPA_PLATFORM), and sets QT_XCB_NO_MITSHM in the process environment unless it is
    // set; with another platform it does nothing.
    explicit DisplayOpening(const Environment& environment);
    ~DisplayOpening();
    DisplayOpening(const DisplayOpening&) = delete;
    DisplayOpening& operator=(const DisplayOpening&) = delete;

    // Why the display cannot be opened; none when it can (or when another platform is used).
    const std::optional<std::string>& problem() const { return problem_; }
    // The line the program prints when the display cannot be opened.
    static std::string failureLine(const std::string& problem);

    // Until release(), Qt's messages about its platform are held back and a fatal one (Qt could
    // not open the display after all) prints failureLine() and ends the process with status 1.
    // release() lets the held connection go, hands the held messages on and takes away the
    // QT_XCB_NO_MITSHM it set; call it once the application object is made.
    void release();

private:
    std::optional<std::string> problem_;
    xcb_connection_t* connection_ = nullptr;
    bool guarding_ = false;
    bool setNoSharedMemory_ = false;  // QT_XCB_NO_MITSHM is ours to take away
};

}  // namespace pirok
