#pragma once
// A child process for one test: started with its own environment, its output discarded, and
// stopped (SIGTERM, then SIGKILL) and reaped when the test ends.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pirok::testing {

class ChildProcess {
public:
    // argv[0] is looked up on PATH. `passFd`, when not negative, becomes the child's fd 3.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int passFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Stops and reaps the child; nothing when it was never started or is already reaped.
    void stop();

private:
    pid_t pid_ = -1;
};

// The current environment as "NAME=value" entries, with the given ones replaced or added.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes);

// Polls the condition until it holds or the time is up; for waiting on other processes only.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Whether a program is on PATH.
bool onPath(const std::string& program);

}  // namespace pirok::testing
