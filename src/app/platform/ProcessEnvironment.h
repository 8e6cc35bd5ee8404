#pragma once
// The running process's environment and user, for the launch settings.
#include "core/base/Environment.h"
#include "core/shell/LaunchSettings.h"

namespace pirok {

// Every variable of the process environment.
Environment processEnvironment();

// The current user: the home folder is HOME when it is an absolute path, else the password
// database's; other users' homes come from the password database; the working directory is
// the process's current one.
LaunchSettings::User currentUser(const Environment& environment);

}  // namespace pirok
