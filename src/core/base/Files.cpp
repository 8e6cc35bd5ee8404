/*
 * Wraps POSIX calls so that failures come back as error codes or empty optionals. Reads open the
 * path once and then work on the descriptor, so the type check, the size and the bytes concern the
 * same file even if the path is replaced meanwhile. Writes go the other way round: a temporary
 * file is finished completely before a rename makes it visible. Stamps join the two, letting a
 * caller tell whether bytes read earlier still stand.
 */
#include "core/base/Files.h"

#include "core/base/UUID.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pirok::files {

namespace {

// Call this straight after the failing call, since any later system call may overwrite errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// A double near today's dates resolves about a quarter of a microsecond, so the last nanosecond
// digits are lost; comparing versions of a file is left to Stamp, which keeps integers.
Date modifiedAt(const struct stat& st) {
    return Date(static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

// Only regular files are read: a folder fails at once, and a FIFO or a device (opened without
// blocking) could otherwise hold the caller forever or never end.
std::error_code onlyRegular(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    return {S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category()};
}

// Times are joined in integers to stay exact: 5 s and 7 ns become 5000000007.
Stamp stampOf(const struct stat& st) {
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Closes its descriptor at the end of the scope; -1, also what a failed open gives, means nothing
// to close. It must not be copied, or both copies would close the same number.
struct FD {
    int fd = -1;
    ~FD() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to `size` bytes; returns how many arrived before the end of the file.
std::size_t readFully(int fd, char* out, std::size_t size, std::error_code& error) {
    // `error` is written only on failure, so the caller has to pass it in clear.
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::read(fd, out + done, size - done);
        if (n < 0) {
            // A signal came before any byte did; the same read is simply tried again.
            if (errno == EINTR) continue;
            error = lastError();
            return done;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::expected<std::string, std::error_code> read(const std::filesystem::path& path) {
    return read(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return readStamped(path, maxBytes).bytes;
}

StampedRead readStamped(const char* path, std::uint64_t maxBytes) {
    const auto failed = [](std::error_code error) { return StampedRead{std::nullopt, std::unexpected(error)}; };
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang right here, before its type
    // could be checked.
    FD f{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return failed(lastError());
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return failed(lastError());
    // The stamp is filled in before any refusal, so a folder or a file that is too large still
    // reports one.
    StampedRead out{stampOf(st), std::string()};
    if (auto refused = onlyRegular(st)) {
        out.bytes = std::unexpected(refused);
        return out;
    }
    const std::error_code tooLarge{EFBIG, std::generic_category()};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) {
        out.bytes = std::unexpected(tooLarge);
        return out;
    }
    // The size it has now in one piece and a byte of room (no buffer grown by copies, nothing
    // left over): a read that comes back short once that size is in has met the end, with no
    // further read to learn it. A file that grows meanwhile, or tells no size (as those of
    // /proc), is read on to its end.
    std::string& bytes = *out.bytes;
    // A file of 100 bytes is asked for 101: getting 100 shows the end in one read, while getting
    // 101 shows that it grew.
    std::size_t want = static_cast<std::size_t>(size) + 1;
    for (;;) {
        const std::size_t had = bytes.size();
        ssize_t n = 0;
        // The callback writes straight into the string's new room and returns the length to keep.
        // A failed read returns the old length, and `n` carries the failure out.
        bytes.resize_and_overwrite(had + want, [&](char* buffer, std::size_t) {
            do {
                n = ::read(f.fd, buffer + had, want);
            } while (n < 0 && errno == EINTR);
            return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            out.bytes = std::unexpected(lastError());
            return out;
        }
        if (bytes.size() > maxBytes) {  // it grew while being read
            out.bytes = std::unexpected(tooLarge);
            return out;
        }
        // A short read before the recorded size is in does not end the loop; a read of nothing
        // does, as when the file shrank. The bytes can then be fewer than the stamp's size.
        if (n == 0 || (static_cast<std::size_t>(n) < want && bytes.size() >= size)) break;
        want = 65536;
    }
    return out;
}

std::expected<Tail, std::error_code> readTail(const std::filesystem::path& path, std::uint64_t maxBytes) {
    FD f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::unexpected(lastError());
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(lastError());
    if (auto refused = onlyRegular(st)) return std::unexpected(refused);
    Tail tail;
    tail.fileSize = static_cast<std::uint64_t>(st.st_size);
    // A file of 10000 bytes with a limit of 4096 is read from 5904. The cut falls at a byte, so
    // the tail may begin inside a line or a character. Bytes appended after the size was taken are
    // not included.
    const std::uint64_t start = tail.fileSize > maxBytes ? tail.fileSize - maxBytes : 0;
    if (::lseek(f.fd, static_cast<off_t>(start), SEEK_SET) < 0) return std::unexpected(lastError());
    tail.bytes.resize(static_cast<std::size_t>(tail.fileSize - start));
    std::error_code error;
    const auto got = readFully(f.fd, tail.bytes.data(), tail.bytes.size(), error);
    if (error) return std::unexpected(error);
    tail.bytes.resize(got);  // the file may have shrunk while we read it
    return tail;
}

std::expected<void, std::error_code> writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                     unsigned mode) {
    const auto unique = uuid::random();
    if (!unique) return std::unexpected(lastError());
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file shares the target's folder because a rename cannot cross file systems. A
    // bare file name has no parent path, hence ".".
    const auto temporary = folder / ("." + path.filename().string() + "." + *unique + ".tmp");
    // O_EXCL refuses a name that already exists. Until the final mode is set below, only the owner
    // can open the file.
    FD f{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR)};
    if (f.fd < 0) return std::unexpected(lastError());
    const auto fail = [&]() -> std::expected<void, std::error_code> {
        // The error is saved first, as unlink may change errno.
        const auto error = lastError();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod sets the mode regardless of the umask, which open would have applied. The sync has to
    // come before the rename, or a crash could leave the path naming a file whose bytes never
    // reached the disk.
    if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0 || ::fsync(f.fd) != 0) return fail();
    const int fd = f.fd;
    // Taken from the guard so that close runs once and its result can be checked; a second close
    // could hit a descriptor that has since been given the same number.
    f.fd = -1;
    if (::close(fd) != 0) return fail();
    // If `path` is a symbolic link, the link itself is replaced and its target stays untouched.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail();
    FD dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Syncing the folder helps the rename itself outlast a crash. Its result is ignored because
    // the new file is already in place.
    if (dir.fd >= 0) ::fsync(dir.fd);
    return {};
}

std::expected<std::filesystem::path, std::error_code> moveAside(const std::filesystem::path& from,
                                                                const std::filesystem::path& to) {
    for (int n = 0;; ++n) {
        const auto destination = n == 0 ? to : std::filesystem::path(to.string() + "-" + std::to_string(n));
        // The kernel checks for an existing destination and renames in one step, so nothing
        // created in between is overwritten. With "x" and "x-1" taken, the third try gives "x-2".
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
            return destination;
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::optional<Date> modificationDate(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return modifiedAt(st);
}

bool Stamp::isSettled(Date now) const {
    // The later time counts, because setting a file's modification time back still moves its
    // change time. A file touched 0.8 s before `now` is not settled, nor is one dated in the
    // future.
    const double latest = static_cast<double>(std::max(modified, changed)) / 1e9;
    return now.secondsSince1970 - latest >= settling;
}

std::optional<Stamp> stamp(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return stampOf(st);
}

std::expected<std::vector<std::string>, std::error_code> list(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(lastError());
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The name is copied because the next readdir may overwrite the entry.
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    // For "/a/b/" the trimmed text is "/a/b" and its last slash leaves "b". A text of slashes
    // alone, such as "//", finds no other character and gives "/".
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    const auto trimmed = path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::optional<Dated> newestModified(const std::string& folder, bool (*wanted)(std::string_view name)) {
    std::optional<Dated> newest;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return newest;
    // This descriptor belongs to `dir` and is closed with it, so it gets no FD of its own.
    const int fd = ::dirfd(dir);
    while (auto* entry = ::readdir(dir)) {
        // The name test comes first to spare a stat for unwanted entries. It also sees "." and
        // "..", which are not filtered out here as they are in list().
        if (!wanted(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;
        const Date modified = modifiedAt(st);
        if (newest && !(modified > newest->modified)) continue;
        if (!newest) newest.emplace();
        newest->name.assign(entry->d_name);
        newest->modified = modified;
    }
    ::closedir(dir);
    return newest;
}

void inTurn(std::size_t count, const std::function<void(std::size_t)>& work) {
    for (std::size_t i = 0; i < count; ++i) work(i);
}

Dropped dropped(const std::string& path) {
    Dropped out{path, false};
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        // Resolving can fail, for instance on links that form a loop; the path then stays as it
        // was given.
        auto resolved = std::filesystem::weakly_canonical(path, error);
        if (!error) out.path = resolved.string();
    }
    struct stat st {};
    out.isDirectory = ::stat(out.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return out;
}

}  // namespace pirok::files
