/*
 * Starts a child with posix_spawn, stops it in two steps and polls for conditions in other
 * processes. The constructor keeps the process id only when the spawn succeeds, and stop(), which
 * the destructor also calls, uses waitUntil to give the child three seconds after SIGTERM.
 * environmentWith builds the environment that callers pass to the constructor.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

extern char** environ;

namespace pirok::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int passFd) {
    // The pointers borrow from argv and environment, which outlive the spawn; both arrays must end
    // in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int moved = -1;
    if (passFd >= 0) {
        // Out of the way of fd 3 first, so that the dup2 below always clears close-on-exec.
        moved = ::fcntl(passFd, F_DUPFD_CLOEXEC, 10);
        posix_spawn_file_actions_adddup2(&actions, moved, 3);
    }
    // Nothing else of this process reaches the child (a pipe held open would keep a reader waiting).
    posix_spawn_file_actions_addclosefrom_np(&actions, passFd >= 0 ? 4 : 3);
    pid_t pid = -1;
    // A failed spawn leaves pid_ at -1, so started() is false and stop() does nothing. The caller
    // still owns passFd; only the duplicate is closed here.
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    if (moved >= 0) ::close(moved);
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A successful waitpid also reaps the child, so SIGKILL goes only to a process id that is
    // still ours.
    const bool ended = waitUntil([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(3));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    // Applied after the inherited variables, so a change wins; of two changes to one name the
    // later wins.
    for (const auto& [k, v] : changes) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Tested before the deadline, so even a zero limit checks once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
        auto colon = all.find(':', start);
        // The last folder has no colon after it: in "/usr/bin:/bin" the second search finds none,
        // colon becomes 13, and start = 14 ends the loop.
        if (colon == std::string::npos) colon = all.size();
        const auto dir = all.substr(start, colon - start);
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

}  // namespace pirok::testing
