/*
 * Answers whether a process lives and when it started, from /proc/PID/stat and the boot time.
 * readStat fetches and parses the line, and startOf adds its start ticks to the boot instant that
 * the shared BootTime keeps. linuxPlatform puts these behind a Platform through a replaceable read
 * function, so each question costs a read. watchingLinuxPlatform swaps only `running` for a
 * ProcessWatch, which holds a pidfd per process and goes back to the stat once the pidfd reports
 * an exit. BootTime and ProcessWatch each guard their state with a mutex of their own.
 */
#include "app/platform/LinuxPlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace pirok {

namespace procfs {

namespace {

// The whole field has to be the number: "12" gives 12, while "12a", " 12", an empty field and a
// value too large for Int give none. An unsigned Int also refuses a minus sign.
template <class Int>
std::optional<Int> number(std::string_view field) {
    Int value{};
    const auto* end = field.data() + field.size();
    auto [ptr, ec] = std::from_chars(field.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

bool readFile(const char* path, std::string& into) {
    into.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A stat line, a command line, most environments: the first read holds them.
    char buffer[16384];
    const auto readSome = [fd, &buffer] {
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        return n;
    };
    ssize_t n;
    // A full buffer means more may follow: 20000 bytes arrive as 16384 and 3616, and a file of
    // exactly 16384 needs a second read that returns 0. An error midway drops what was already
    // gathered, so a caller gets no half file.
    do {
        n = readSome();
        if (n < 0) {
            ::close(fd);
            into.clear();
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    } while (static_cast<std::size_t>(n) == sizeof buffer);
    ::close(fd);
    return true;
}

std::optional<std::string> readFile(const char* path) {
    std::string out;
    if (!readFile(path, out)) return std::nullopt;
    return out;
}

std::optional<ProcessStat> parseStat(std::string_view text) {
    // Fields from 3 (state) on, separated by single spaces; walked by pointer, as a report reads
    // hundreds of them and needs five of their fields.
    if (text.empty()) return std::nullopt;
    const auto* close = static_cast<const char*>(::memrchr(text.data(), ')', text.size()));
    if (!close) return std::nullopt;
    const char* p = close + 1;
    const char* const end = text.data() + text.size();
    const auto separator = [](char c) { return c == ' ' || c == '\n'; };
    ProcessStat stat;
    int field = 3;
    bool haveState = false, haveParent = false, haveStart = false;
    // Field 48 is kept here until field 49 arrives, as only the two together give a size: 1000 and
    // 1200 make 200 bytes.
    std::optional<std::uint64_t> argumentsStart;
    // The next line break at or after p, or the end: a token ends at a space or there.
    const auto breakFrom = [end](const char* from) {
        const auto* found = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
        return found ? found : end;
    };
    const char* lineBreak = breakFrom(p);
    while (p < end && field <= 49) {
        while (p < end && separator(*p)) ++p;
        if (p == end) break;
        // lineBreak is searched again only once p has passed it, so a one-line text is scanned for
        // its end once, and the search for a space below stops at the line's end.
        if (p > lineBreak) lineBreak = breakFrom(p);
        const char* const begin = p;
        const auto* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(lineBreak - p)));
        p = space ? space : lineBreak;
        const std::string_view token(begin, static_cast<std::size_t>(p - begin));
        if (field == 3) {
            if (token.size() != 1) return std::nullopt;
            stat.state = token[0];
            haveState = true;
        } else if (field == 4) {
            auto parent = number<std::int32_t>(token);
            if (!parent) return std::nullopt;
            stat.parent = *parent;
            haveParent = true;
        } else if (field == 22) {
            auto start = number<std::uint64_t>(token);
            if (!start) return std::nullopt;
            stat.startTicks = *start;
            haveStart = true;
        } else if (field == 48) {
            argumentsStart = number<std::uint64_t>(token);
        } else if (field == 49) {
            // Zeros stand for what the reader may not see.
            const auto last = number<std::uint64_t>(token);
            if (argumentsStart && *argumentsStart > 0 && last && *last >= *argumentsStart) {
                stat.argumentBytes = *last - *argumentsStart;
            }
        }
        ++field;
    }
    if (!haveState || !haveParent || !haveStart) return std::nullopt;
    return stat;
}

std::optional<std::uint64_t> parseBootTime(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(at, end - at);
        if (line.starts_with("btime ")) {
            auto value = line.substr(6);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return number<std::uint64_t>(value);
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<ProcessStat> readStat(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    // "/proc/PID/stat", spelled without a string of its own.
    char path[32] = "/proc/";
    // The room suffices for any pid: 6 characters of "/proc/", at most 10 digits, and the 6 bytes
    // of "/stat" with its closing zero, 22 of 32.
    char* end = std::to_chars(path + 6, path + sizeof path - 6, pid).ptr;
    std::memcpy(end, "/stat", 6);
    // One text for every read on a thread: a stat line keeps the room the last one left.
    thread_local std::string text;
    if (!readFile(path, text)) return std::nullopt;
    return parseStat(text);
}

std::optional<std::uint64_t> bootTime() {
    auto text = readFile("/proc/stat");
    if (!text) return std::nullopt;
    return parseBootTime(*text);
}

double wallOverBootClock() {
    timespec wall{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return static_cast<double>(wall.tv_sec - boot.tv_sec) + static_cast<double>(wall.tv_nsec - boot.tv_nsec) / 1e9;
}

BootTime::BootTime(Read read, Distance distance) : read_(std::move(read)), distance_(std::move(distance)) {}

std::optional<std::uint64_t> BootTime::get() {
    const std::lock_guard lock(mutex_);
    // The distance is taken before the read: should the clock step in between, the next call sees
    // a distance other than readAt_ and reads again. With readAt_ at 1000.0, a distance of 1000.3
    // keeps the value and 1000.6 does not.
    const double distance = distance_();
    if (value_ && std::abs(distance - readAt_) < step) return value_;
    value_ = read_();
    readAt_ = distance;
    return value_;
}

BootTime& BootTime::shared() {
    static BootTime instance;
    return instance;
}

}  // namespace procfs

namespace {

// Z: exited, not yet reaped; X (x on old kernels): dead.
bool isLive(const procfs::ProcessStat& stat) { return stat.state != 'Z' && stat.state != 'X' && stat.state != 'x'; }

// With the boot at 1000 and 100 ticks a second, 250 start ticks give 1002.5. None when the boot
// time cannot be read, so a live process may have no known start.
std::optional<Date> startOf(std::uint64_t startTicks) {
    const auto boot = procfs::BootTime::shared().get();
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return std::nullopt;
    return Date(static_cast<double>(*boot) + static_cast<double>(startTicks) / static_cast<double>(ticks));
}

}  // namespace

Platform linuxPlatform() { return linuxPlatform(procfs::readStat); }

Platform linuxPlatform(const std::function<std::optional<procfs::ProcessStat>(std::int32_t)>& read) {
    Platform platform;
    platform.isAlive = [read](std::int32_t pid) {
        const auto stat = read(pid);
        return stat && isLive(*stat);
    };
    platform.processStartedAt = [read](std::int32_t pid) -> std::optional<Date> {
        const auto stat = read(pid);
        if (!stat) return std::nullopt;
        return startOf(stat->startTicks);
    };
    platform.running = [read](std::int32_t pid) -> std::optional<Platform::Running> {
        const auto stat = read(pid);
        if (!stat || !isLive(*stat)) return std::nullopt;
        return Platform::Running{startOf(stat->startTicks)};
    };
    platform.now = Platform::systemNow;
    return platform;
}

Platform watchingLinuxPlatform() {
    Platform platform = linuxPlatform();
    // The Platform's functions can be copied but a ProcessWatch cannot, so the copies share one;
    // its pidfds are closed when the last copy goes.
    auto watch = std::make_shared<procfs::ProcessWatch>();
    platform.running = [watch](std::int32_t pid) { return watch->running(pid); };
    return platform;
}

namespace procfs {

namespace {

// A failure comes back as -1 with errno set. Where the system call is not known, errno is ENOSYS,
// which `running` tells apart from ESRCH, so it goes on to the stat.
int openPidfd(std::int32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// A pidfd reads as ready once its process has exited.
bool hasExited(int pidfd) {
    // A timeout of 0 only asks and does not wait. A failing poll counts as exited as well, which
    // costs a new read of the stat rather than a stale answer.
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

}  // namespace

ProcessWatch::ProcessWatch(Read read) : read_(std::move(read)) {}

ProcessWatch::~ProcessWatch() {
    for (const auto& [pid, held] : held_) ::close(held.pidfd);
}

std::size_t ProcessWatch::heldCount() const {
    const std::lock_guard lock(mutex_);
    return held_.size();
}

std::optional<Platform::Running> ProcessWatch::running(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::lock_guard lock(mutex_);
    if (const auto found = held_.find(pid); found != held_.end()) {
        // Only the ticks are held; the date is worked out anew, so a step of the wall clock moves
        // it here too.
        if (!hasExited(found->second.pidfd)) return Platform::Running{startOf(found->second.startTicks)};
        ::close(found->second.pidfd);
        held_.erase(found);
    }
    // The pidfd first, then the stat: a process that exits between them is seen by the pidfd.
    const int pidfd = openPidfd(pid);
    if (pidfd < 0 && errno == ESRCH) return std::nullopt;
    const auto stat = read_(pid);
    const bool live = stat && isLive(*stat);
    // The pidfd is asked again after the stat: if its process still runs, the id was its own
    // throughout, so the ticks belong to it. Otherwise the id may have been reused in between, and
    // nothing is held.
    if (pidfd >= 0 && live && !hasExited(pidfd)) {
        if (held_.size() >= kept) {
            for (const auto& [id, held] : held_) ::close(held.pidfd);
            held_.clear();
        }
        held_.emplace(pid, Held{pidfd, stat->startTicks});
    } else if (pidfd >= 0) {
        ::close(pidfd);
    }
    if (!live) return std::nullopt;
    return Platform::Running{startOf(stat->startTicks)};
}

}  // namespace procfs

}  // namespace pirok
