/*
 * Runs X command-line tools against a test's server and keeps an xterm whose window is looked up
 * by title. The constructor starts the process and polls xdotool until a visible window matches;
 * focus and activation then go through xdotool too, with the id kept as the decimal text it
 * printed.
 */
#include "support/X11Tools.h"
#include "support/ChildProcess.h"

namespace pirok::testing {

namespace {

// The first line of a tool's output, without its line break.
std::string firstLine(const std::string& text) {
    // Without a line break find gives npos and the whole text is taken.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::vector<std::string> xtermArguments(const std::string& title, const std::string& geometry,
                                        const std::vector<std::string>& command) {
    // -e comes last because xterm takes everything after it as the command.
    std::vector<std::string> argv{"xterm", "-T", title, "-geometry", geometry, "-e"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

}  // namespace

ProcessResult tool(const XServer& server, const std::vector<std::string>& argv) {
    // An empty argv throws at at(0), before anything is run.
    return runProcess("/usr/bin/" + argv.at(0), argv, "", environmentMap(server.environment()));
}

int xdo(const XServer& server, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return server.run(argv);
}

Terminal::Terminal(const XServer& server, const std::string& title, const std::string& geometry,
                   const std::vector<std::string>& command)
    : server(server),
      process(std::make_unique<ChildProcess>(xtermArguments(title, geometry, command), server.environment())) {
    waitUntil([&] {
        id = firstLine(tool(server, {"xdotool", "search", "--onlyvisible", "--name", title}).out);
        return !id.empty();
    });
}

Terminal::~Terminal() = default;

pid_t Terminal::pid() const { return process->pid(); }

xcb_window_t Terminal::window() const {
    // stoul throws on text that is no number, so the empty id is answered first.
    return id.empty() ? xcb_window_t{XCB_NONE} : static_cast<xcb_window_t>(std::stoul(id));
}

std::string Terminal::focus() const { return firstLine(tool(server, {"xdotool", "getwindowfocus"}).out); }

int Terminal::activate() const { return xdo(server, {"windowactivate", "--sync", id}); }

}  // namespace pirok::testing
