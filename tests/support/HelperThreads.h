#pragma once
// The helper threads of this process: what Qt's pools of threads have run (the context switches
// of every "Thread (pooled)" thread, by thread: two equal snapshots around some work mean no
// helper thread ran it), and how many threads carry a name.
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace pirok::testing {

// The threads of this process that carry the name, as the system keeps it (its first 15 bytes).
inline int threadsNamed(std::string_view name) {
    const std::string kept(name.substr(0, 15));
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        count += std::getline(comm, line) && line == kept;
    }
    return count;
}

inline std::map<std::string, long> pooledThreadSwitches() {
    std::map<std::string, long> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Thread (pooled)") continue;
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        out[task.path().filename().string()] = switches;
    }
    return out;
}

// Whether `work` ran on no pooled thread, in one of a few runs: a pooled thread that finished
// earlier work may still switch once on its way back to sleep while one run goes, but work that
// hands itself to a pool does it on every run.
inline bool runsOnNoPooledThread(const std::function<void()>& work, int runs = 5) {
    for (int run = 0; run < runs; ++run) {
        const auto before = pooledThreadSwitches();
        work();
        if (pooledThreadSwitches() == before) return true;
    }
    return false;
}

}  // namespace pirok::testing
