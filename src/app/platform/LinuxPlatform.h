#pragma once
// The process table and clock of this machine, read from /proc, for every provider and store
// that is handed a Platform.
#include "core/model/Platform.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pirok {

// isAlive: the process exists and has neither exited (zombie, state Z) nor died (state X).
// processStartedAt: the boot time of /proc/stat plus the process's start in clock ticks.
// running: both from one read of the process's stat.
// now: the wall clock. The boot time is the process's one BootTime; nothing else is kept.
Platform linuxPlatform();
// linuxPlatform() whose `running` answers through a ProcessWatch of its own, for a program that
// asks about the same processes again and again (the application's session refresh).
Platform watchingLinuxPlatform();

namespace procfs {

// The fields of /proc/PID/stat that the platform reads.
struct ProcessStat {
    char state = '?';
    std::int32_t parent = 0;
    std::uint64_t startTicks = 0;  // clock ticks after boot
    // The bytes the command line's arguments take in the process's memory (fields 48 and 49:
    // arg_end less arg_start), which /proc/PID/cmdline holds no more of; none where the reader may
    // not see them (the kernel writes zeros) or the kernel does not tell.
    std::optional<std::uint64_t> argumentBytes;
};

// Parses the text of /proc/PID/stat. The command name (field 2) may hold spaces and
// parentheses, so the fields are counted from the last ')'.
std::optional<ProcessStat> parseStat(std::string_view text);
// The "btime" line of /proc/stat: the boot instant in seconds since 1970.
std::optional<std::uint64_t> parseBootTime(std::string_view text);

// The whole of a file under /proc in one open and one read where it fits: its size is not asked
// first (/proc does not know it), and a read that returns less than it was asked for is the end
// of such a file. None when it is missing or cannot be read.
std::optional<std::string> readFile(const char* path);
// The same into `into`, which keeps its room from one read to the next; false (and `into` empty)
// when the file is missing or cannot be read.
bool readFile(const char* path, std::string& into);

std::optional<ProcessStat> readStat(std::int32_t pid);
std::optional<std::uint64_t> bootTime();

// Seconds the wall clock stands ahead of the boot clock (CLOCK_REALTIME less CLOCK_BOOTTIME): the
// boot instant as the wall clock counts it, which /proc/stat gives in whole seconds.
double wallOverBootClock();

// The boot instant, read once and kept while the wall clock keeps its distance from the boot
// clock. A step of the wall clock (settimeofday, an NTP step) moves the boot instant as the wall
// clock counts it, so it is read again then; a suspend moves neither clock against the other,
// and the slow slew of a synchronised clock only once it adds up to `step`. A failed read is
// tried again on the next call. Safe to call from any thread.
class BootTime {
public:
    using Read = std::function<std::optional<std::uint64_t>()>;
    using Distance = std::function<double()>;
    static constexpr double step = 0.5;  // seconds

    explicit BootTime(Read read = bootTime, Distance distance = wallOverBootClock);

    std::optional<std::uint64_t> get();
    // The process's own, behind linuxPlatform().
    static BootTime& shared();

private:
    Read read_;
    Distance distance_;
    std::mutex mutex_;
    std::optional<std::uint64_t> value_;
    double readAt_ = 0;  // the distance when it was read
};

// The processes asked about, each held open by a pidfd, with the start its stat told. Until the
// pidfd tells that the process has exited, the same process holds the id and neither its start
// nor its liveness can change, so it is answered without reading /proc again. Once it has exited
// (a zombie, or reaped) its stat is read again, which finds a zombie, nothing, or another
// process under the reused id. Where no pidfd can be had (an old kernel, no descriptors left) a
// call reads the stat as linuxPlatform() does. At most `kept` processes are held; when that many
// are, all are let go. Safe to call from any thread.
class ProcessWatch {
public:
    using Read = std::function<std::optional<ProcessStat>(std::int32_t)>;
    static constexpr std::size_t kept = 128;

    explicit ProcessWatch(Read read = readStat);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    std::optional<Platform::Running> running(std::int32_t pid);
    std::size_t heldCount() const;

private:
    struct Held {
        int pidfd = -1;
        std::uint64_t startTicks = 0;
    };
    Read read_;
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Held> held_;
};

}  // namespace procfs

// linuxPlatform() whose process questions read each process's stat through `read`, for a program
// that reads every process once and shares what it read (the --list report).
Platform linuxPlatform(const std::function<std::optional<procfs::ProcessStat>(std::int32_t)>& read);

}  // namespace pirok
