#pragma once
// The claude processes of turns whose owner is gone: a turn's settings file is named after the
// process of the application that made it (its pid and start time), and its claude carries the
// file's name in its environment (PIROK_TURN), which it hands on to what it starts. A file whose
// owner no longer runs, though its claude may, belongs to a run that nothing will end: the
// owner was killed before it could record or stop it. At the next start these claudes are found
// by that variable in the process table (only this user's processes can be read) and ended.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok::leftRuns {

// The variable a turn's claude carries: the name of its settings file.
inline constexpr std::string_view variable = "PIROK_TURN";

// A process as it is known by its id and its start (clock ticks after boot).
struct Process {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    bool operator==(const Process&) const = default;
};

// "turn-<pid>.<start ticks>-", the beginning of the settings file names of this process's turns.
std::string filePrefix();
// The process that made a settings file of that name; none for a name of another form.
std::optional<Process> owner(std::string_view fileName);
// Whether that very process still runs (not a zombie, not another process under its pid).
bool runs(const Process& process);
// The processes whose environment names one of `fileNames` in PIROK_TURN while their parent's
// environment does not name the same: the claude of each such turn, not what it started.
std::vector<Process> startedWith(const std::vector<std::string>& fileNames,
                                 const std::filesystem::path& proc = "/proc");
// The value of a variable in /proc/PID/environ; none when it is not there or cannot be read.
std::optional<std::string> environmentValue(pid_t pid, std::string_view name,
                                            const std::filesystem::path& proc = "/proc");

}  // namespace pirok::leftRuns
