#pragma once
// The program under test on a private X server, started as a user's session would start it: a
// home and XDG folders of its own under one folder, a free port, no session bus (so that its icon
// goes to the X tray), and its standard error in that folder's "pirok.log". And the X tray.
#include "support/ChildProcess.h"
#include "support/XServer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pirok::testing {

// The trayer panel along the top right of the screen, 24 pixels high.
std::unique_ptr<ChildProcess> startTray(const XServer& x);

// Starts the program with HOME and PIROK_HOME at dir/home, the XDG folders dir/config, dir/data
// and dir/runtime (all made here), a free PIROK_PORT and the xcb platform; `changes` adds or
// replaces variables. Its standard error goes to dir/pirok.log. `runner`, when given, is the
// command line the program runs under (valgrind and its options, say).
std::unique_ptr<ChildProcess> startDesktopProgram(const XServer& x, const std::string& program,
                                                  const std::filesystem::path& dir,
                                                  const std::vector<std::pair<std::string, std::string>>& changes = {},
                                                  const std::vector<std::string>& runner = {});

}  // namespace pirok::testing
