/*
 * Tells which desktop application a process belongs to by joining X window properties, desktop
 * entries and the process's files under /proc. liveSessionHostProbe puts one State behind all
 * functions of the probe. It reads the window list and the desktop index when first needed and
 * keeps them with the executables and identities found, so later changes to those need a new
 * probe. Where a window manager lists its windows, only a process with a window counts as an
 * application; elsewhere the desktop entry of a live process decides. State has no lock, so the
 * functions must not run at the same time.
 */
#include "app/platform/LiveSessionHost.h"

#include "app/platform/ProcessEnvironment.h"
#include "core/base/Files.h"

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace pirok {

namespace {

constexpr std::uintmax_t maxDesktopFileSize = 1 << 20;
constexpr std::size_t maxDesktopFiles = 8192;
constexpr xcb_atom_t noAtom = XCB_ATOM_NONE;

// "/a::b:/c" gives /a and /c. A list without an absolute piece gives nothing, and the callers then
// take their own defaults.
std::vector<std::string> splitPaths(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto colon = list.find(':', start);
        const auto piece = list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (piece.starts_with('/')) out.emplace_back(piece);  // relative pieces are never searched
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

std::string homeFolder(const Environment& environment) {
    if (const auto home = variable(environment, "HOME"); home && home->starts_with('/')) return std::string(*home);
    return currentUser(environment).home.string();
}

// The applications folders in order of precedence.
std::vector<std::filesystem::path> applicationFolders(const Environment& environment) {
    std::vector<std::filesystem::path> out;
    const auto dataHome = variable(environment, "XDG_DATA_HOME");
    if (dataHome && dataHome->starts_with('/')) out.emplace_back(std::string(*dataHome));
    else out.emplace_back(std::filesystem::path(homeFolder(environment)) / ".local/share");
    auto dirs = splitPaths(variable(environment, "XDG_DATA_DIRS").value_or(""));
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    for (const auto& d : dirs) out.emplace_back(d);
    for (auto& f : out) f /= "applications";
    return out;
}

std::vector<std::string> searchPath(const Environment& environment) {
    auto dirs = splitPaths(variable(environment, "PATH").value_or(""));
    if (dirs.empty()) dirs = {"/usr/local/bin", "/usr/bin", "/bin"};
    return dirs;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Links are resolved because /proc/PID/exe also names the resolved file; a path that does not
// exist gives none.
std::optional<std::string> canonicalPath(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return resolved.string();
}

// PROC/PID/NAME
std::string procEntry(const std::filesystem::path& proc, std::int32_t pid, std::string_view name) {
    std::string path = proc.native();
    path += '/';
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

// Where a link points; none when it is no link or cannot be read. A link holds fewer than
// PATH_MAX bytes.
std::optional<std::string> readLink(const std::string& path) {
    char target[PATH_MAX];
    const auto n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

// ---- windows ----

struct Window {
    std::int32_t pid = 0;
    std::string instance;
    std::string windowClass;
};

// libxcb, opened on first use rather than linked: the terminal reports load no display library
// unless a display is there to ask. In the application the library is already loaded and this
// finds the same one.
struct Xcb {
// The table of functions is laid out by hand.
// clang-format off
#define PIROK_XCB_FUNCTIONS(F)                                                                        \
    F(xcb_connect) F(xcb_connection_has_error) F(xcb_disconnect) F(xcb_intern_atom)                   \
    F(xcb_intern_atom_reply) F(xcb_get_setup) F(xcb_setup_roots_iterator) F(xcb_screen_next)          \
    F(xcb_get_property) F(xcb_get_property_reply) F(xcb_get_property_value)                           \
    F(xcb_get_property_value_length)
// clang-format on
#define PIROK_XCB_POINTER(name) decltype(&::name) name = nullptr;
    // Each listed function becomes a member pointer of the same name, typed from the header's
    // declaration; decltype only reads the type, so the program needs no link to libxcb.
    PIROK_XCB_FUNCTIONS(PIROK_XCB_POINTER)
#undef PIROK_XCB_POINTER

    // The library's functions, or none when it cannot be opened.
    static const Xcb* library() {
        // Tried once per process: a failure is remembered too, so a library that was missing at
        // the first call is not looked for again.
        static const std::optional<Xcb> loaded = [] {
            std::optional<Xcb> out;
            void* handle = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
            if (!handle) return out;
            Xcb x;
            // One symbol missing makes the whole table unusable, so callers need not test single
            // pointers.
            bool complete = true;
#define PIROK_XCB_RESOLVE(name)                                           \
    x.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    complete = complete && x.name != nullptr;
            PIROK_XCB_FUNCTIONS(PIROK_XCB_RESOLVE)
#undef PIROK_XCB_RESOLVE
            if (complete) out = x;  // the handle stays open for the process's life
            return out;
        }();
        return loaded ? &*loaded : nullptr;
    }
#undef PIROK_XCB_FUNCTIONS
};

// A connection to the X server, either lent by the caller and left open, or opened from DISPLAY
// and closed here. get() is null when there is no display or no library; when it is not null,
// xcb() is not null either, which normalWindows relies on.
class XConnection {
public:
    XConnection(xcb_connection_t* borrowed, const Environment& environment) : connection_(borrowed) {
        if (connection_) {
            xcb_ = Xcb::library();
            if (!xcb_) connection_ = nullptr;
            return;
        }
        const auto display = variable(environment, "DISPLAY");
        if (!display || display->empty()) return;
        xcb_ = Xcb::library();
        if (!xcb_) return;
        const std::string name(*display);
        owned_ = xcb_->xcb_connect(name.c_str(), nullptr);
        // xcb_connect returns an object even when it fails, so the error has to be asked for and
        // the failed object still released.
        if (xcb_->xcb_connection_has_error(owned_)) {
            xcb_->xcb_disconnect(owned_);
            owned_ = nullptr;
        }
        connection_ = owned_;
    }
    ~XConnection() {
        if (owned_) xcb_->xcb_disconnect(owned_);
    }
    const Xcb* xcb() const { return xcb_; }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    xcb_connection_t* get() const { return connection_; }

private:
    const Xcb* xcb_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    xcb_connection_t* owned_ = nullptr;
};

// Owns one property reply, which libxcb allocates with malloc, hence free. The reply may be null,
// as for a window closed meanwhile; values() then gives nothing.
struct Reply {
    const Xcb& xcb;
    xcb_get_property_reply_t* reply = nullptr;
    Reply(const Xcb& x, xcb_get_property_reply_t* r) : xcb(x), reply(r) {}
    ~Reply() { std::free(reply); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    template <class T>
    std::vector<T> values(std::uint8_t format) const {
        // The format is the width of an item in bits and has to fit T: 32 for window ids, so 12
        // bytes make 3 of them. A property of another width is refused rather than misread.
        if (!reply || reply->format != format) return {};
        const auto* data = static_cast<const T*>(xcb.xcb_get_property_value(reply));
        const int bytes = xcb.xcb_get_property_value_length(reply);
        return std::vector<T>(data, data + bytes / static_cast<int>(sizeof(T)));
    }
};

xcb_atom_t atom(const Xcb& x, xcb_connection_t* c, std::string_view name) {
    // The 1 asks only for an atom that already exists: a name nobody has used yields noAtom
    // instead of being created. Each call waits for the server's answer.
    auto* reply = x.xcb_intern_atom_reply(
        c, x.xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : noAtom;
    std::free(reply);
    return a;
}

// The normal top-level windows the window manager lists, in its order; none when windows
// cannot tell what runs: no display, or no window manager that lists its clients.
std::optional<std::vector<Window>> normalWindows(const XConnection& connection) {
    xcb_connection_t* c = connection.get();
    if (!c) return std::nullopt;
    const Xcb& x = *connection.xcb();
    const xcb_atom_t clientList = atom(x, c, "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(x, c, "_NET_WM_PID");
    const xcb_atom_t windowType = atom(x, c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normalType = atom(x, c, "_NET_WM_WINDOW_TYPE_NORMAL");
    if (clientList == noAtom || wmPid == noAtom) return std::nullopt;  // no window manager ever ran
    std::vector<Window> out;
    std::vector<xcb_window_t> windows;
    // Each screen has a root window with a list of its own. The length is counted in units of 4
    // bytes, so up to 65536 ids are read per root.
    for (auto it = x.xcb_setup_roots_iterator(x.xcb_get_setup(c)); it.rem; x.xcb_screen_next(&it)) {
        Reply list(x,
                   x.xcb_get_property_reply(
                       c, x.xcb_get_property(c, 0, it.data->root, clientList, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
        for (auto w : list.values<xcb_window_t>(32)) windows.push_back(w);
    }
    struct Cookies {
        xcb_get_property_cookie_t pid, type, wmClass;
    };
    // All requests are queued before the first reply is awaited, so many windows cost about one
    // round trip instead of three each.
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (auto w : windows) {
        cookies.push_back({
            x.xcb_get_property(c, 0, w, wmPid, XCB_ATOM_CARDINAL, 0, 1),
            windowType == noAtom ? xcb_get_property_cookie_t{0}
                                 : x.xcb_get_property(c, 0, w, windowType, XCB_ATOM_ATOM, 0, 32),
            x.xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        });
    }
    for (const auto& k : cookies) {
        // All three replies are taken before a window is skipped; one left uncollected would stay
        // with the connection.
        Reply pid(x, x.xcb_get_property_reply(c, k.pid, nullptr));
        // Without the type atom no request was sent; the 0 in the cookie is a filler and must not
        // be waited for.
        Reply type(x, windowType == noAtom ? nullptr : x.xcb_get_property_reply(c, k.type, nullptr));
        Reply wmClass(x, x.xcb_get_property_reply(c, k.wmClass, nullptr));
        const auto pids = pid.values<std::uint32_t>(32);
        // Without a usable pid a window names no process. The upper bound keeps the cast to a
        // signed 32-bit value positive.
        if (pids.empty() || pids.front() == 0 || pids.front() > 0x7FFFFFFF) continue;
        const auto types = type.values<xcb_atom_t>(32);
        // A window that declares no type counts as normal; one that does must have the normal type
        // among them, so a window typed only as a dialog drops out.
        const bool normal = types.empty() ||
                            (normalType != noAtom && std::find(types.begin(), types.end(), normalType) != types.end());
        if (!normal) continue;
        Window window;
        window.pid = static_cast<std::int32_t>(pids.front());
        const auto bytes = wmClass.values<char>(8);
        const std::string both(bytes.begin(), bytes.end());
        // The bytes hold two texts, each ended by a zero: term, zero, Term, zero gives the
        // instance term and the class Term. Without a zero it is all instance and the class stays
        // empty.
        const auto nul = both.find('\0');
        window.instance = both.substr(0, nul);
        if (nul != std::string::npos) window.windowClass = std::string(both.c_str() + nul + 1);
        out.push_back(std::move(window));
    }
    return out;
}

// ---- desktop entries ----

void collectEntries(const std::filesystem::path& folder, std::vector<DesktopEntry>& out) {
    std::error_code error;
    // Links to folders are not entered, so a circle of links cannot trap the walk. A missing
    // folder is an error here and adds no entries.
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    if (error) return;
    std::vector<std::filesystem::path> files;
    for (const auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(error)) {
        if (error || files.size() >= maxDesktopFiles) break;
        const auto& path = it->path();
        if (path.extension() != ".desktop") continue;
        std::error_code e;
        // A link to a regular file passes, a folder named like an entry does not. A file that
        // vanished meanwhile sets e and is passed over.
        if (!it->is_regular_file(e) || it->file_size(e) > maxDesktopFileSize || e) continue;
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());  // the same order on every look-up
    for (const auto& path : files) {
        const auto text = files::read(path);
        if (!text) continue;
        // The id comes from the path below the folder, such as sub/a.desktop, not from the file
        // name alone.
        const auto relative = path.lexically_relative(folder).string();
        if (auto entry = DesktopEntry::parse(*text, DesktopEntry::idFor(relative), path.string())) {
            out.push_back(std::move(*entry));
        }
    }
}

// What one look-up has read so far.
struct State {
    LiveSessionHostOptions options;
    bool windowsRead = false;
    bool windowsKnown = false;  // a display whose window manager lists its windows
    std::vector<Window> windows;
    std::optional<DesktopIndex> index;
    // In these maps a stored none is an answer too: what was looked up in vain is not looked up
    // again.
    std::map<std::int32_t, std::optional<SessionHost::App>> identities;
    std::map<std::int32_t, std::optional<std::string>> executables;
    std::map<std::string, std::optional<DesktopEntry>> launchedFiles;  // entries met outside the index
    std::string environment;  // the last process environment read; its room serves the next

    const std::vector<Window>& allWindows() {
        if (!windowsRead) {
            // Set before the attempt, so a display that cannot be reached is tried once and not
            // per question.
            windowsRead = true;
            XConnection connection(options.connection, options.environment);
            auto listed = normalWindows(connection);
            windowsKnown = listed.has_value();
            if (listed) windows = std::move(*listed);
        }
        return windows;
    }

    // Whether windows tell which applications run. Without them (no display, as over SSH)
    // every process that still runs is taken as running.
    bool canTellFromWindows() {
        allWindows();
        return windowsKnown;
    }

    const DesktopIndex& desktops() {
        if (!index) index = desktopIndex(options.environment);
        return *index;
    }

    // The entry GIO recorded for the very process it launched.
    const DesktopEntry* launchedEntry(std::int32_t pid) {
        if (!procfs::readFile(procEntry(options.proc, pid, "environ").c_str(), environment)) return nullptr;
        const std::string& environ = environment;
        if (environ.find("GIO_LAUNCHED_DESKTOP_FILE") == std::string::npos) return nullptr;
        std::string file;
        std::string launchedPid;
        std::size_t start = 0;
        while (start < environ.size()) {
            auto end = environ.find('\0', start);
            if (end == std::string::npos) end = environ.size();
            const std::string_view item(environ.data() + start, end - start);
            // The = in the prefix keeps this from matching the _PID variable; 26 and 30 are the
            // prefix lengths.
            if (item.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = item.substr(26);
            else if (item.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launchedPid = item.substr(30);
            start = end + 1;
        }
        // Children inherit the variables; they name only the process GIO started.
        if (file.empty() || !file.starts_with('/') || launchedPid != std::to_string(pid)) return nullptr;
        if (const auto* known = desktops().byFile(file)) return known;
        // The slot starts empty and stays so when the file is missing, too large or no valid
        // entry, so it is read once. A map does not move its elements, so the returned pointer
        // holds while the State lives.
        auto [slot, inserted] = launchedFiles.try_emplace(file);
        if (inserted) {
            std::error_code e;
            if (std::filesystem::is_regular_file(file, e) &&
                std::filesystem::file_size(file, e) <= maxDesktopFileSize) {
                if (const auto text = files::read(file)) {
                    slot->second = DesktopEntry::parse(*text, std::filesystem::path(file).filename().string(), file);
                }
            }
        }
        return slot->second ? &*slot->second : nullptr;
    }

    // The process's executable, read once for every question about it.
    const std::optional<std::string>& executable(std::int32_t pid) {
        auto found = executables.find(pid);
        if (found == executables.end()) found = executables.emplace(pid, executablePath(pid, options.proc)).first;
        return found->second;
    }

    // The application a process with a window is, when a desktop entry names it.
    std::optional<SessionHost::App> identity(std::int32_t pid) {
        // Three sources in turn: the entry recorded at launch, the class of the process's windows
        // in list order, and last the entry its executable belongs to. The first that names an
        // entry wins; a launched entry that is hidden or no application is passed over.
        if (const auto found = identities.find(pid); found != identities.end()) return found->second;
        const DesktopEntry* entry = launchedEntry(pid);
        if (!entry || !entry->application || entry->hidden) {
            entry = nullptr;
            for (const auto& w : allWindows()) {
                if (w.pid != pid) continue;
                entry = desktops().forWindowClass(w.instance, w.windowClass);
                if (entry) break;
            }
        }
        if (!entry) {
            if (const auto& exe = executable(pid)) entry = desktops().outermost(*exe);
        }
        std::optional<SessionHost::App> app;
        if (entry) app = SessionHost::App{entry->id, entry->displayName(), pid};
        identities.emplace(pid, app);
        return app;
    }

    // Without windows to go by: the application a live process belongs to, by the desktop entry
    // GIO launched it from or the one its executable belongs to, when that entry is shown as an
    // application.
    std::optional<SessionHost::App> liveApplication(std::int32_t pid) {
        const DesktopEntry* entry = launchedEntry(pid);
        // A launched entry that is not a host gives way to the executable's, and that one has to
        // be a host as well.
        if (!entry || !entry->isHost()) {
            entry = nullptr;
            if (const auto& exe = executable(pid)) entry = desktops().outermost(*exe);
        }
        if (!entry || !entry->isHost()) return std::nullopt;
        return SessionHost::App{entry->id, entry->displayName(), pid};
    }

    bool hasWindow(std::int32_t pid) {
        const auto& all = allWindows();
        return std::any_of(all.begin(), all.end(), [pid](const Window& w) { return w.pid == pid; });
    }
};

}  // namespace

std::optional<std::string> launchPath(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) return std::nullopt;
    const auto cmdline = procfs::readFile(procEntry(proc, pid, "cmdline").c_str());
    if (!cmdline || cmdline->empty()) return std::nullopt;
    // Only an absolute first argument counts: "/usr/bin/a" is taken, a bare "a" is not, as it does
    // not tell the folder. Kernel threads have an empty command line and end above.
    std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (!first.starts_with('/')) return std::nullopt;
    return first;
}

std::vector<std::string> processArguments(std::int32_t pid, const std::filesystem::path& proc) {
    std::vector<std::string> out;
    if (pid <= 0) return out;
    const auto cmdline = procfs::readFile(procEntry(proc, pid, "cmdline").c_str());
    if (!cmdline) return out;
    // Each argument ends with a zero: a, zero, zero, b, zero gives "a", "" and "b". Empty
    // arguments keep their place, and the last zero adds none.
    std::size_t start = 0;
    while (start < cmdline->size()) {
        auto end = cmdline->find('\0', start);
        if (end == std::string::npos) end = cmdline->size();
        out.push_back(cmdline->substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> executablePath(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) return std::nullopt;
    // The link may be unreadable, as for another user's process, while the command line is not;
    // launchPath then answers instead.
    if (auto target = readLink(procEntry(proc, pid, "exe")); target && target->starts_with('/')) {
        // A program replaced on disk while it runs (an upgrade) is still that program.
        constexpr std::string_view deleted = " (deleted)";
        if (target->ends_with(deleted)) target->resize(target->size() - deleted.size());
        return target;
    }
    return launchPath(pid, proc);
}

std::optional<std::int32_t> parentProcess(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) return std::nullopt;
    const auto stat = procfs::readFile(procEntry(proc, pid, "stat").c_str());
    if (!stat) return std::nullopt;
    // "pid (command) state ppid ...": the command may hold anything, even ") ".
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // In "7 (x) y) S 1 7" the last parenthesis is followed by S and then 1, the parent. The text
    // ends in a zero, so each step stops there at the latest.
    const char* p = stat->c_str() + close + 1;
    while (*p == ' ') ++p;
    if (*p == '\0') return std::nullopt;
    ++p;  // the state
    char* end = nullptr;
    const long parent = std::strtol(p, &end, 10);
    if (end == p || parent < 0 || parent > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::int32_t>(parent);
}

DesktopIndex desktopIndex(const Environment& environment) {
    std::vector<DesktopEntry> entries;
    // The folders are taken in order of precedence, so of two entries with one id the one from the
    // earlier folder comes first.
    for (const auto& folder : applicationFolders(environment)) collectEntries(folder, entries);
    const auto path = searchPath(environment);
    // A bare name is looked for along PATH and the first executable hit decides; a relative path
    // with a slash gives none. The function holds path by reference, so it may be called only
    // while desktopIndex runs.
    const auto resolve = [&path](const std::string& program) -> std::optional<std::string> {
        if (program.find('/') != std::string::npos) {
            if (!program.starts_with('/') || !isExecutableFile(program)) return std::nullopt;
            return canonicalPath(program);
        }
        for (const auto& dir : path) {
            const auto candidate = std::filesystem::path(dir) / program;
            if (isExecutableFile(candidate)) return canonicalPath(candidate);
        }
        return std::nullopt;
    };
    std::vector<std::string> shared = path;
    const std::string home = homeFolder(environment);
    for (const char* below : {"", "/.local", "/bin", "/.local/bin"}) shared.push_back(home + below);
    return DesktopIndex(std::move(entries), resolve, shared);
}

SessionHost::Probe liveSessionHostProbe(LiveSessionHostOptions options) {
    // Each function of the probe holds the State, so it lives as long as the last of them and what
    // one reads serves the others.
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    SessionHost::Probe probe;
    probe.app = [state](std::int32_t pid) -> std::optional<SessionHost::App> {
        if (!state->canTellFromWindows()) return state->liveApplication(pid);
        if (!state->hasWindow(pid)) return std::nullopt;
        return state->identity(pid);
    };
    probe.path = [state](std::int32_t pid) { return state->executable(pid); };
    probe.parent = [state](std::int32_t pid) -> std::optional<std::int32_t> {
        if (!state->options.stat) return parentProcess(pid, state->options.proc);
        const auto stat = state->options.stat(pid);
        return stat ? std::optional<std::int32_t>(stat->parent) : std::nullopt;
    };
    probe.shared = [state](std::int32_t pid) {
        if (state->options.stat) {
            const auto stat = state->options.stat(pid);
            // Too few argument bytes rule a shared daemon out without reading the command line. An
            // unknown size does not, and the arguments are read.
            if (stat && stat->argumentBytes && *stat->argumentBytes < SessionHost::sharedDaemonLeastBytes) return false;
        }
        return SessionHost::isSharedDaemon(processArguments(pid, state->options.proc));
    };
    probe.outermostApp = [state](const std::string& path) -> std::optional<std::string> {
        // Gives the path of the entry's file, the form in which probe.bundle takes it.
        if (const auto* entry = state->desktops().outermost(path)) return entry->file;
        return std::nullopt;
    };
    probe.bundle = [state](const std::string& file) -> std::optional<SessionHost::Identity> {
        const auto* entry = state->desktops().byFile(file);
        if (!entry || !entry->isHost()) return std::nullopt;
        return SessionHost::Identity{entry->id, entry->displayName()};
    };
    probe.running = [state](const std::string& id) -> std::optional<SessionHost::App> {
        std::set<std::int32_t> seen;
        for (const auto& w : state->allWindows()) {
            // A process with several windows is asked about once. The first match in window order
            // is returned; without a window list there is nothing to go through and the answer is
            // none.
            if (!seen.insert(w.pid).second) continue;
            if (auto app = state->identity(w.pid); app && app->bundleID == id) return app;
        }
        return std::nullopt;
    };
    return probe;
}

}  // namespace pirok
