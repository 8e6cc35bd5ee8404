#pragma once
// The process table and clock of this machine, read from /proc, for every provider and store
// that is handed a Platform.
#include "core/model/Platform.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pirok {

// isAlive: the process exists and has neither exited (zombie, state Z) nor died (state X).
// processStartedAt: the boot time of /proc/stat plus the process's start in clock ticks.
// now: the wall clock. Holds no state; a new value on every call.
Platform linuxPlatform();

namespace procfs {

// The fields of /proc/PID/stat that the platform reads.
struct ProcessStat {
    char state = '?';
    std::int32_t parent = 0;
    std::uint64_t startTicks = 0;  // clock ticks after boot
};

// Parses the text of /proc/PID/stat. The command name (field 2) may hold spaces and
// parentheses, so the fields are counted from the last ')'.
std::optional<ProcessStat> parseStat(std::string_view text);
// The "btime" line of /proc/stat: the boot instant in seconds since 1970.
std::optional<std::uint64_t> parseBootTime(std::string_view text);

std::optional<ProcessStat> readStat(std::int32_t pid);
std::optional<std::uint64_t> bootTime();

}  // namespace procfs

}  // namespace pirok
