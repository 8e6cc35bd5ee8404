/*
 * Ties a settings file's name to the process that made it, and finds processes left running for
 * such files. filePrefix() writes this process's pid and start ticks into a name, owner() reads
 * them back, and runs() asks whether that same process is still alive. For files whose owner is
 * gone, startedWith() walks the process table and matches the names against each process's
 * environment. Nothing here signals a process; the caller gets pid and start ticks and acts on
 * them.
 */
#include "app/chat/LeftRuns.h"

#include "app/platform/LinuxPlatform.h"
#include "core/base/Files.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

namespace pirok::leftRuns {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view turnPrefix = "turn-";

// Digits alone pass: std::from_chars would take a leading minus for a signed type, so "-5" has to
// be refused here.
bool isNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

template <typename Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    if (!isNumber(text)) return std::nullopt;
    // Digits too large for the type come back as an error, so an overlong pid gives none instead
    // of a wrapped value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string filePrefix() {
    // Built on the first call and kept, since neither the pid nor the start time changes while the
    // process runs.
    static const std::string prefix = [] {
        const pid_t own = ::getpid();
        const auto stat = procfs::readStat(own);
        return std::string(turnPrefix) + std::to_string(own) + "." + std::to_string(stat ? stat->startTicks : 0) + "-";
    }();
    return prefix;
}

std::optional<Process> owner(std::string_view name) {
    if (!name.starts_with(turnPrefix)) return std::nullopt;
    name.remove_prefix(turnPrefix.size());
    const auto dot = name.find('.');
    const auto dash = name.find('-');
    // The dot must come before the first dash: "turn-4321.98765-ab" gives pid 4321 and ticks
    // 98765, while "turn-12-3.4" is refused.
    if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot) return std::nullopt;
    const auto pid = number<pid_t>(name.substr(0, dot));
    const auto ticks = number<std::uint64_t>(name.substr(dot + 1, dash - dot - 1));
    if (!pid || !ticks || *pid <= 0) return std::nullopt;
    return Process{*pid, *ticks};
}

bool runs(const Process& process) {
    const auto stat = procfs::readStat(process.pid);
    // A pid can be given to a new process after the old one ends; the start ticks tell the two
    // apart.
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->startTicks == process.startTicks;
}

std::optional<std::string> environmentValue(pid_t pid, std::string_view name, const fs::path& proc) {
    const auto environ = files::read(proc / std::to_string(pid) / "environ");
    if (!environ) return std::nullopt;
    const std::string_view all(*environ);
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        // Entries are separated by NUL bytes; a last one without its NUL runs to the end of the
        // data.
        if (end == std::string_view::npos) end = all.size();
        const auto item = all.substr(start, end - start);
        // The '=' must follow the name directly, so PIROK_TURN does not match PIROK_TURN_X=1. The
        // size test keeps that index in range, and "NAME=" yields an empty string, not none.
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
            return std::string(item.substr(name.size() + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<Process> startedWith(const std::vector<std::string>& fileNames, const fs::path& proc) {
    std::vector<Process> found;
    if (fileNames.empty()) return found;
    const std::set<std::string, std::less<>> wanted(fileNames.begin(), fileNames.end());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc, error)) {
        const auto pid = number<pid_t>(entry.path().filename().string());
        // Entries of /proc that are not pids, the init process and this process itself are passed
        // over.
        if (!pid || *pid <= 1 || *pid == ::getpid()) continue;
        const auto turn = environmentValue(*pid, variable, proc);
        if (!turn || !wanted.contains(*turn)) continue;
        const auto stat = procfs::readStat(*pid);
        // The process may have ended since its environment was read.
        if (!stat || stat->state == 'Z' || stat->state == 'X') continue;
        // What the turn's claude started carries its variable too; only the claude is ended.
        if (stat->parent > 1 && environmentValue(stat->parent, variable, proc) == turn) continue;
        found.push_back({*pid, stat->startTicks});
    }
    return found;
}

}  // namespace pirok::leftRuns
