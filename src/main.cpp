// `pirok`: the launcher. It reads the command line; `--list` it prints itself, loading no Qt.
// Otherwise it becomes, in the same process, either the capture report (`--capture`), which
// loads no display library, or the desktop application. Both programs sit under libexec/pirok:
// beside the launcher in a build tree, under the prefix's libexec once installed.
#include "app/shell/ListReport.h"
#include "core/report/Report.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The folder of this executable, with its trailing slash; empty when it cannot be read.
std::string ownFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const bool report = pirok::Report::wantsReport(arguments);
    if (report && !pirok::Report::captureWindow(arguments)) return pirok::ListReport::run();
    const char* program = report ? "pirok-report" : "pirok";
    const std::string folder = ownFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "pirok: cannot read its own location: %s\n", std::strerror(errno));
        return 127;
    }
    // A build tree first (inside the launcher's own folder), then the installed tree.
    for (const char* place : {"libexec/pirok/", PIROK_LIBEXEC_FROM_BIN}) {
        const std::string path = folder + place + program;
        ::execv(path.c_str(), argv);
        if (errno != ENOENT && errno != ENOTDIR) {
            std::fprintf(stderr, "pirok: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
            return 126;
        }
    }
    std::fprintf(stderr, "pirok: %s is missing from %slibexec/pirok/ and %s%s\n", program, folder.c_str(),
                 folder.c_str(), PIROK_LIBEXEC_FROM_BIN);
    return 127;
}
