#include "core/settings/SettingsFile.h"

#include "core/base/JsonDepth.h"
#include "core/base/JsonRead.h"
#include "core/base/JsonWriter.h"
#include "core/base/UUID.h"
#include "core/text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace pirok::SettingsFile {

namespace fs = std::filesystem;

namespace {

// Nesting deeper than this is refused as malformed: encoding and comparing recurse over it.
constexpr int maxDepth = 512;

struct FD {
    int fd = -1;
    explicit FD(int f) : fd(f) {}
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    ~FD() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and tells whether the close succeeded.
    bool close() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

std::optional<fs::path> realPath(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

// The location actually read and written: every link on the way resolved; a final link whose
// target is missing (or that loops) cannot be followed.
std::expected<fs::path, Failure> resolve(const fs::path& location) {
    std::error_code error;
    fs::path absolute = fs::absolute(location, error);
    if (error) absolute = location;
    fs::path resolved;
    if (auto whole = realPath(absolute)) {
        resolved = *whole;
    } else if (auto folder = realPath(absolute.parent_path())) {
        resolved = *folder / absolute.filename();
    } else {
        resolved = absolute;
    }
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0) return resolved;
    if (S_ISLNK(st.st_mode)) return std::unexpected(Failure::unreadable);
    return resolved;
}

fs::path folderOf(const fs::path& file) {
    auto folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

bool folderExists(const fs::path& file) {
    struct stat st {};
    return ::stat(folderOf(file).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Who owns a file; kept on the file that replaces it where the process may set it.
struct Owner {
    uid_t user = 0;
    gid_t group = 0;
};

// What one read of the settings file saw: its bytes (none when it does not exist) and which
// file it was, so that a file replaced by another one with the same bytes counts as changed.
struct Seen {
    std::optional<std::string> bytes;
    dev_t device = 0;
    ino_t inode = 0;
    Mode mode = newFileMode;
    std::optional<Owner> owner;

    bool sameFileAndBytes(const Seen& other) const {
        return bytes == other.bytes && device == other.device && inode == other.inode;
    }
};

// Reads the file. Only a regular file is read: a link that appeared since the location was
// resolved, a folder or a pipe cannot be read.
std::expected<Seen, Failure> look(const fs::path& file) {
    FD f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (f.fd < 0) {
        if (errno == ENOENT) return Seen{};
        return std::unexpected(Failure::unreadable);
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Failure::unreadable);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> buffer;
    for (;;) {
        const auto n = ::read(f.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(Failure::unreadable);
        }
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return Seen{std::move(bytes), st.st_dev, st.st_ino, static_cast<Mode>(st.st_mode & 07777),
                Owner{st.st_uid, st.st_gid}};
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the file the owner and group of the file it stands in for, as far as the process may:
// the user (root only), else at least the group (one the process belongs to).
void takeOwner(int fd, const std::optional<Owner>& owner) {
    if (!owner) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_uid == owner->user && st.st_gid == owner->group)) return;
    if (::fchown(fd, owner->user, owner->group) == 0) return;
    if (st.st_gid != owner->group) (void)::fchown(fd, static_cast<uid_t>(-1), owner->group);
}

// Creates a new file that must not exist yet (never through a link), holding `bytes` with
// exactly `mode` (set after the owner, which may clear set-id bits), synced to the disk. On
// failure nothing is left at `path` and errno tells why.
bool createExclusive(const fs::path& path, std::string_view bytes, Mode mode, const std::optional<Owner>& owner) {
    FD f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR));
    if (f.fd < 0) return false;
    bool ok = writeAll(f.fd, bytes);
    if (ok) takeOwner(f.fd, owner);
    ok = ok && ::fchmod(f.fd, static_cast<mode_t>(mode)) == 0 && ::fsync(f.fd) == 0 && f.close();
    if (!ok) {
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

// ".<name>.<uuid>.tmp" in the folder of `target`.
std::optional<fs::path> temporaryFor(const fs::path& target) {
    const auto unique = uuid::random();
    if (!unique) return std::nullopt;
    return folderOf(target) / ("." + target.filename().string() + "." + *unique + ".tmp");
}

// Creates a temporary file beside `target` holding the bytes; a name taken already is retried.
std::optional<fs::path> writeTemporary(const fs::path& target, std::string_view bytes, Mode mode,
                                       const std::optional<Owner>& owner) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto temporary = temporaryFor(target);
        if (!temporary) return std::nullopt;
        if (createExclusive(*temporary, bytes, mode, owner)) return temporary;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void syncFolder(const fs::path& folder) {
    FD f(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (f.fd >= 0) ::fsync(f.fd);
}

// Moves a temporary file over its target and syncs the folder; the temporary file is removed
// when that fails.
std::expected<void, Failure> commit(const fs::path& temporary, const fs::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(Failure::unwritable);
    }
    syncFolder(folderOf(target));
    return {};
}

// Removes a temporary file that was not moved into place, whichever way the edit ends.
class Pending {
public:
    explicit Pending(fs::path path) : path_(std::move(path)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    void committed() { path_.clear(); }

private:
    fs::path path_;
};

// Makes the one-time backup unless a file exists at its name already; anything else there (a
// folder, a link, a pipe) means that no backup can be made. The copy is written whole to a
// temporary file and then linked into place, so that the backup either does not exist or holds
// every byte; a link never replaces an existing name.
std::expected<void, Failure> backUpOnce(const fs::path& resolved, std::string_view bytes, Mode mode,
                                        const std::optional<Owner>& owner) {
    const auto backup = backupLocation(resolved);
    // Whether something is at the backup's name: a regular file is the backup, kept as it is.
    const auto existing = [&]() -> std::optional<std::expected<void, Failure>> {
        struct stat st {};
        if (::lstat(backup.c_str(), &st) != 0) return std::nullopt;
        if (S_ISREG(st.st_mode)) return std::expected<void, Failure>();
        return std::unexpected(Failure::unwritable);
    };
    if (auto found = existing()) return *found;
    auto temporary = writeTemporary(backup, bytes, mode, owner);
    if (!temporary) return std::unexpected(Failure::unwritable);
    const int linked = ::link(temporary->c_str(), backup.c_str());
    const int linkError = errno;
    ::unlink(temporary->c_str());
    if (linked == 0) {
        syncFolder(folderOf(backup));
        return {};
    }
    if (linkError == EEXIST) {
        if (auto found = existing()) return *found;
    }
    // A file system without hard links: create the backup in place, still exclusively.
    if (createExclusive(backup, bytes, mode, owner)) {
        syncFolder(folderOf(backup));
        return {};
    }
    if (errno == EEXIST) {
        if (auto found = existing()) return *found;
    }
    return std::unexpected(Failure::unwritable);
}

}  // namespace

fs::path backupLocation(const fs::path& resolved) {
    return folderOf(resolved) / (resolved.filename().string() + ".pirok.bak");
}

std::expected<Settings, Failure> parse(const std::optional<std::string>& bytes) {
    if (!bytes || text::isBlank(*bytes)) return Settings::object();
    // The depth is checked on the bytes first: the parser's own callback would rescan a parent
    // after each of its children, a cost that grows with the square of a long list.
    if (!jsontext::depthWithin(*bytes, maxDepth)) return std::unexpected(Failure::malformed);
    auto value = jsontext::parseJson(*bytes);
    if (!value || !value->is_object()) return std::unexpected(Failure::malformed);
    return std::move(*value);
}

std::expected<std::string, Failure> encode(const nlohmann::json& value) {
    auto text = jsontext::pretty(value, 2);
    if (!text) return std::unexpected(Failure::unwritable);
    return std::move(*text);
}

std::expected<Settings, Failure> read(const fs::path& location) {
    auto resolved = resolve(location);
    if (!resolved) return std::unexpected(resolved.error());
    if (!folderExists(*resolved)) return std::unexpected(Failure::noDirectory);
    auto seen = look(*resolved);
    if (!seen) return std::unexpected(seen.error());
    return parse(seen->bytes);
}

std::expected<Outcome, Failure> apply(const fs::path& location, const Change& change) {
    return apply(location, nullptr, nullptr, change);
}

// The new content is written and synced beside the file before the file is looked at again, so
// that the last look and the rename follow each other at once: another program's edit that
// lands while the new content is being written is seen, not overwritten.
std::expected<Outcome, Failure> apply(const fs::path& location, const BeforeWrite& beforeWrite, const BackUp& backUp,
                                      const Change& change) {
    auto resolved = resolve(location);
    if (!resolved) return std::unexpected(resolved.error());
    if (!folderExists(*resolved)) return std::unexpected(Failure::noDirectory);
    auto first = look(*resolved);
    if (!first) return std::unexpected(first.error());
    auto asRead = parse(first->bytes);
    if (!asRead) return std::unexpected(asRead.error());

    const Settings changed = change(*asRead);
    if (changed == *asRead) return Outcome::unchanged;
    auto encoded = encode(changed);
    if (!encoded) return std::unexpected(encoded.error());

    if (first->bytes) {
        if (auto made = backUpOnce(*resolved, *first->bytes, first->mode, first->owner); !made) {
            return std::unexpected(made.error());
        }
    }
    auto temporary = writeTemporary(*resolved, *encoded, first->mode, first->owner);
    if (!temporary) return std::unexpected(Failure::unwritable);
    Pending pending(std::move(*temporary));
    if (beforeWrite) beforeWrite();

    // The file must still be the one first read, holding the same bytes.
    const auto unchangedSinceFirstRead = [&]() -> std::expected<void, Failure> {
        if (!folderExists(*resolved)) return std::unexpected(Failure::noDirectory);
        auto now = look(*resolved);
        if (!now) return std::unexpected(now.error());
        if (!now->sameFileAndBytes(*first)) return std::unexpected(Failure::changedUnderneath);
        return {};
    };
    if (backUp) {
        // The caller's backup is made only of a file confirmed unchanged; writing it takes long
        // enough that the file is looked at once more before the rename.
        if (auto same = unchangedSinceFirstRead(); !same) return std::unexpected(same.error());
        if (auto done = backUp(*asRead, first->mode); !done) return std::unexpected(done.error());
    }
    if (auto same = unchangedSinceFirstRead(); !same) return std::unexpected(same.error());
    const fs::path written = pending.path();
    pending.committed();  // moved into place now, or removed by the commit when that fails
    if (auto moved = commit(written, *resolved); !moved) return std::unexpected(moved.error());
    return Outcome::written;
}

std::expected<void, Failure> replace(const fs::path& location, std::string_view bytes, Mode mode) {
    auto temporary = writeTemporary(location, bytes, mode, std::nullopt);
    if (!temporary) return std::unexpected(Failure::unwritable);
    return commit(*temporary, location);
}

}  // namespace pirok::SettingsFile
