#pragma once
// What Qt's pools of threads have run: the context switches of every "Thread (pooled)" thread of
// this process, by thread. Two equal snapshots around some work mean no helper thread ran it.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace pirok::testing {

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

}  // namespace pirok::testing
