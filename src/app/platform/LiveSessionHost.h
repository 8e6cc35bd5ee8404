#pragma once
// The session host on Linux. A running application is a process with a normal top-level X11
// window (listed in the window manager's _NET_CLIENT_LIST, owned through _NET_WM_PID); its
// identity is a desktop entry: the one GIO_LAUNCHED_DESKTOP_FILE names in the process's
// environment, else the one whose StartupWMClass names the window's class, else the one whose
// program is the process's executable or whose install folder holds it. An ancestor whose
// executable belongs to a desktop entry with no window running makes that application closed.
// Without windows to go by (no display, as for `pirok --list` over SSH, or no window manager
// that lists its windows) a process that runs and belongs to a desktop entry shown as an
// application is that application; closed then stays for an executable with no live process.
#include "app/platform/LinuxPlatform.h"
#include "core/base/Environment.h"
#include "core/detail/DesktopEntry.h"
#include "core/detail/SessionHost.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace pirok {

struct LiveSessionHostOptions {
    // XDG_DATA_HOME, XDG_DATA_DIRS, HOME and PATH find the desktop entries; DISPLAY the X server
    // when no connection is given.
    Environment environment;
    // An open X connection to use (not closed by the probe); none opens one from DISPLAY.
    xcb_connection_t* connection = nullptr;
    std::filesystem::path proc = "/proc";
    // The processes' stats as the caller reads them (the report reads each process's once), else
    // none: then the parent is read from `proc` when asked. Given, the parent comes from it, and
    // the command line of a process whose arguments take too few bytes to be a shared daemon's
    // is never read.
    std::function<std::optional<procfs::ProcessStat>(std::int32_t pid)> stat;
};

// The probe of the running system. Windows and desktop entries are read once, on first use, so
// one probe serves one look-up.
SessionHost::Probe liveSessionHostProbe(LiveSessionHostOptions options);

// The desktop entries in the applications folders of XDG_DATA_HOME and XDG_DATA_DIRS.
DesktopIndex desktopIndex(const Environment& environment);

// The process's executable: /proc/PID/exe, else an absolute first argument of its command line.
std::optional<std::string> executablePath(std::int32_t pid, const std::filesystem::path& proc = "/proc");
// The first argument of the process's command line, when it is an absolute path.
std::optional<std::string> launchPath(std::int32_t pid, const std::filesystem::path& proc = "/proc");
// The process's command-line arguments, from /proc/PID/cmdline; none when it cannot be read.
std::vector<std::string> processArguments(std::int32_t pid, const std::filesystem::path& proc = "/proc");
// The parent process's id, from /proc/PID/stat.
std::optional<std::int32_t> parentProcess(std::int32_t pid, const std::filesystem::path& proc = "/proc");

// The default host look-up of the detail card and the report: none gives notFound; otherwise
// the walk over the live probe, with the process environment and the application's own X
// connection when it has one. Defined in ApplicationSessionHost.cpp, with the application's
// display library.
SessionHost resolveHost(std::optional<std::int32_t> pid);

}  // namespace pirok
