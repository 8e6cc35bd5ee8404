/*
 * Runs a private Xvfb server, and optionally openbox, as child processes for a test, and asks that
 * server about its state over short-lived xcb connections. The constructor makes the private
 * folders, starts the server, learns its display number through a pipe and only then starts the
 * window manager, which needs that number. `display_` is the shared state: it stays empty until
 * the server has reported, and the queries and the environment of each child are built from it.
 * The query methods open a connection of their own, so they need a running server and leave
 * nothing behind in it.
 */
#include "support/XServer.h"
#include "support/ChildProcess.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace pirok::testing {

namespace {

// Ends a child and reaps it: SIGTERM first, then SIGKILL if it is still there after five seconds.
// The pid is taken by reference and set to -1, so a second call does nothing. The guard matters
// because kill() given 0 or -1 signals a whole group of processes instead of one.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG, 0 means the child still runs; its pid (now reaped) or -1 (nothing to wait for)
    // ends the loop.
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

}  // namespace

bool XServer::available() { return onPath("Xvfb"); }

void XServer::paintRoot(std::uint32_t rgb) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The colour is used directly as a pixel value, which fits the 24-bit screen the constructor
    // asks for. Changing the background paints nothing by itself, hence the clear that follows.
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &rgb);
    // A width and height of 0 reach to the window's far edges, so this clears the whole root.
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    // The reply's content is unused: waiting for it proves that the server has handled the two
    // requests before it, so the colour is there when the method returns.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

long XServer::activeWindowPid() const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto atom = [c](const char* name) {
        // The 1 asks for existing atoms only. A name nobody has used gives XCB_ATOM_NONE, and the
        // property lookup with it then fails and ends as 0.
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    };
    // The first 32-bit value of a property, or 0.
    auto first = [c](xcb_window_t window, xcb_atom_t property, xcb_atom_t type) -> std::uint32_t {
        // The length of 1 counts 32-bit units, while the value length checked below is in bytes,
        // hence 4. A missing property or one of another type has length 0.
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
        std::uint32_t value = 0;
        if (reply && xcb_get_property_value_length(reply) == 4) {
            value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        }
        std::free(reply);
        return value;
    };
    long pid = 0;
    if (const std::uint32_t active = first(root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW)) {
        pid = first(active, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    }
    xcb_disconnect(c);
    return pid;
}

std::pair<int, int> XServer::pointer() const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const std::pair<int, int> at = reply ? std::pair<int, int>(reply->root_x, reply->root_y) : std::pair(-1, -1);
    std::free(reply);
    xcb_disconnect(c);
    return at;
}

bool XServer::keyHeld(std::uint8_t keycode, std::uint16_t modifiers) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The checked request waits for the server's verdict. Only an access error means that another
    // client has the grab; other errors, such as an invalid keycode, count as not held.
    auto* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool held = error && error->error_code == XCB_ACCESS;
    std::free(error);
    xcb_disconnect(c);  // a grab of its own goes with the connection
    return held;
}

// Each early return leaves `display_` empty, which is how running() reports failure. A missing or
// failed window manager is no such failure: the server stays usable without it.
XServer::XServer(bool windowManager, bool resets) {
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "cache");
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "runtime");
    // The XDG convention wants the runtime folder open to its owner alone.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    if (!available()) return;

    int fds[2];
    if (::pipe(fds) != 0) return;
    // Only the write end goes to the server, which writes the display number into it when ready.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> command{"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"};
    if (!resets) command.push_back("-noreset");
    server_ = spawn(command);
    ::close(fds[1]);
    // This process's write end is closed by now, so a server that dies early shows as end of file
    // on the pipe instead of a wait to the deadline.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (server_ > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            // Nothing to read for 100 ms: if the server has exited, this reaps it, and -1 ends the
            // loop.
            if (::waitpid(server_, nullptr, WNOHANG) == server_) server_ = -1;
            continue;
        }
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        // Read byte by byte up to the newline: "7\n" gives "7", and so the display ":7".
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop(server_);
        return;
    }
    // Must be set before openbox is spawned, since spawn() takes DISPLAY from it.
    display_ = ":" + number;

    if (windowManager && onPath("openbox")) {
        // No key bindings of its own, so every combination is the tests' to use.
        const auto config = dir_ / "config" / "openbox-rc.xml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before openbox reads it.
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                                 "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                 "  <keyboard></keyboard>\n"
                                 "  <mouse></mouse>\n"
                                 "</openbox_config>\n";
        windowManager_ = spawn({"openbox", "--sm-disable", "--config-file", config.string()});
        if (!waitForWindowManager()) stop(windowManager_);
    }
}

XServer::~XServer() {
    // The window manager goes first, while its server still answers. `dir_` is destroyed after
    // this body, when both processes are gone.
    stop(windowManager_);
    stop(server_);
}

std::vector<std::string> XServer::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // These are dropped, not just overridden, so that no name appears twice and the caller's
        // Wayland display and X authority file do not reach the child.
        if (name == "DISPLAY" || name == "HOME" || name == "WAYLAND_DISPLAY" || name.starts_with("XDG_") ||
            name == "XAUTHORITY") {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("HOME=" + dir_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    return env;
}

std::vector<std::string> XServer::environment(const std::vector<std::pair<std::string, std::string>>& changes) const {
    auto env = environment();
    for (const auto& [name, value] : changes) {
        // The "=" keeps a change of HOME from removing a variable such as HOMEPAGE. If a name is
        // given twice, the later value wins.
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
        env.push_back(name + "=" + value);
    }
    return env;
}

// Returns the child's pid without waiting, or -1. `argv` must hold at least the program's name.
// The pointer arrays refer into `argv` and `env`, which therefore have to outlive the posix_spawnp
// call.
pid_t XServer::spawn(const std::vector<std::string>& argv) const {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto env = environment();
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec applies to this descriptor only; its copies on 0, 1 and 2 stay open in the
    // child. If it can't be opened, the child keeps the caller's streams.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        posix_spawn_file_actions_adddup2(&actions, null, 0);
        posix_spawn_file_actions_adddup2(&actions, null, 1);
        posix_spawn_file_actions_adddup2(&actions, null, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (null >= 0) ::close(null);
    return pid;
}

int XServer::run(const std::vector<std::string>& argv) const {
    const pid_t pid = spawn(argv);
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal has no exit status and gives -1, as one that could not be
    // started does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XServer::waitForWindowManager() const {
    // openbox is ready once it frames and lists a window of our own; until then a client that
    // maps a window may wait on it, or never be managed.
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const char name[] = "_NET_CLIENT_LIST";
    // Here the 0 creates the atom if openbox has not done so yet, so the id is valid in every
    // later poll.
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t clientList = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);
    const bool listed = waitUntil(
        [&] {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, clientList, XCB_ATOM_WINDOW, 0, 1024), nullptr);
            bool found = false;
            // Until the property is set, the reply has format 0 and the list counts as empty.
            if (reply && reply->format == 32) {
                const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
                const int n = xcb_get_property_value_length(reply) / 4;
                for (int i = 0; i < n; ++i) found = found || ids[i] == window;
            }
            std::free(reply);
            return found;
        },
        std::chrono::seconds(15));
    xcb_disconnect(c);  // the window goes with the connection
    return listed;
}

void XServer::becomeClient() const {
    // environment() returns copies, so changing the process's variables inside the loop does not
    // disturb it.
    for (const auto& entry : environment()) {
        const auto eq = entry.find('=');
        const auto name = entry.substr(0, eq);
        if (name == "DISPLAY" || name == "HOME" || name.starts_with("XDG_")) {
            ::setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
        }
    }
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace pirok::testing
