#pragma once
// Runs a program to its end for a test: feeds it standard input, collects what it prints.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pirok::testing {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit code, or 128 + the signal that ended it
};

// Runs the program at `path` with the arguments `argv` (its name first) and exactly the given
// environment. `beforeExec`, when given, runs with the child's pid before the child executes the
// program (the pid stays the program's own, for names a program derives from it).
ProcessResult runProcess(const std::string& path, const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& environment,
                         const std::function<void(pid_t)>& beforeExec = {});

// The processes of the process group that have not ended (zombies left out), whoever their
// parent is now.
std::vector<pid_t> liveProcessesInGroup(pid_t group);
// Those processes as `ps` shows them: pid, group, parent, state and command line, one a line
// under a heading; the heading alone when there is none.
std::string psOfGroups(const std::vector<pid_t>& groups);

// The test process's environment.
std::map<std::string, std::string> currentEnvironment();
// "NAME=value" entries as a map from name to value.
std::map<std::string, std::string> environmentMap(const std::vector<std::string>& entries);

}  // namespace pirok::testing
