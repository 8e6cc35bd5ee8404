#pragma once
// A stand-in ssh for the tests of the application's end: a tunnel's run (the one with a reverse
// forward) holds its input open as a connected tunnel does; any other run, a setup job's, hangs
// as a stuck remote shell does, with a child in its process group, after adding its pid (which
// is its group's id, ssh leading a session of its own) to a file.
#include "support/TempDir.h"

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace pirok::testing {

struct HangingSSH {
    explicit HangingSSH(const TempDir& dir);

    std::filesystem::path program;
    std::filesystem::path started;

    // The process groups of the job runs started so far, in order.
    std::vector<pid_t> jobGroups() const;
};

}  // namespace pirok::testing
