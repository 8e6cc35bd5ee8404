#include "core/settings/SettingsFile.h"

#include "core/text/Text.h"

#include <fcntl.h>
#include <sys/random.h>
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

// The file's bytes, or none when it does not exist. Only a regular file is read: a link that
// appeared since the location was resolved, a folder or a pipe cannot be read.
std::expected<std::optional<std::string>, Failure> readBytes(const fs::path& file) {
    FD f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (f.fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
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
    return std::optional<std::string>(std::move(bytes));
}

Mode modeOf(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return newFileMode;
    return static_cast<Mode>(st.st_mode & 07777);
}

std::optional<std::string> randomUUID() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0f];
    }
    return text;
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

// Creates a new file that must not exist yet (never through a link), holding `bytes` with
// exactly `mode`, synced to the disk. On failure nothing is left at `path` and errno tells why.
bool createExclusive(const fs::path& path, std::string_view bytes, Mode mode) {
    FD f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR));
    if (f.fd < 0) return false;
    const bool ok = writeAll(f.fd, bytes) && ::fchmod(f.fd, static_cast<mode_t>(mode)) == 0 && ::fsync(f.fd) == 0 &&
                    f.close();
    if (!ok) {
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

// ".<name>.<uuid>.tmp" in the folder of `target`.
std::optional<fs::path> temporaryFor(const fs::path& target) {
    auto uuid = randomUUID();
    if (!uuid) return std::nullopt;
    return folderOf(target) / ("." + target.filename().string() + "." + *uuid + ".tmp");
}

// Creates a temporary file beside `target` holding the bytes; a name taken already is retried.
std::optional<fs::path> writeTemporary(const fs::path& target, std::string_view bytes, Mode mode) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto temporary = temporaryFor(target);
        if (!temporary) return std::nullopt;
        if (createExclusive(*temporary, bytes, mode)) return temporary;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void syncFolder(const fs::path& folder) {
    FD f(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (f.fd >= 0) ::fsync(f.fd);
}

// Makes the one-time backup unless something exists at its name already. The copy is written
// whole to a temporary file and then linked into place, so that the backup either does not
// exist or holds every byte; a link never replaces an existing name.
std::expected<void, Failure> backUpOnce(const fs::path& resolved, std::string_view bytes, Mode mode) {
    const auto backup = backupLocation(resolved);
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0) return {};
    auto temporary = writeTemporary(backup, bytes, mode);
    if (!temporary) return std::unexpected(Failure::unwritable);
    const int linked = ::link(temporary->c_str(), backup.c_str());
    const int linkError = errno;
    ::unlink(temporary->c_str());
    if (linked == 0 || linkError == EEXIST) {
        syncFolder(folderOf(backup));
        return {};
    }
    // A file system without hard links: create the backup in place, still exclusively.
    if (createExclusive(backup, bytes, mode) || errno == EEXIST) {
        syncFolder(folderOf(backup));
        return {};
    }
    return std::unexpected(Failure::unwritable);
}

}  // namespace

fs::path backupLocation(const fs::path& resolved) {
    return folderOf(resolved) / (resolved.filename().string() + ".pirok.bak");
}

std::expected<Settings, Failure> parse(const std::optional<std::string>& bytes) {
    if (!bytes || text::isBlank(*bytes)) return Settings::object();
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t guard = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                               nlohmann::json&) {
        if (depth > maxDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                 event == nlohmann::json::parse_event_t::array_start)) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    auto value = nlohmann::json::parse(*bytes, guard, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded() || !value.is_object()) return std::unexpected(Failure::malformed);
    return value;
}

std::expected<std::string, Failure> encode(const nlohmann::json& value) {
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(Failure::unwritable);
    }
}

std::expected<Settings, Failure> read(const fs::path& location) {
    auto resolved = resolve(location);
    if (!resolved) return std::unexpected(resolved.error());
    if (!folderExists(*resolved)) return std::unexpected(Failure::noDirectory);
    auto bytes = readBytes(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    return parse(*bytes);
}

std::expected<Outcome, Failure> apply(const fs::path& location, const Change& change) {
    return apply(location, nullptr, nullptr, change);
}

std::expected<Outcome, Failure> apply(const fs::path& location, const BeforeWrite& beforeWrite,
                                      const BackUp& backUp, const Change& change) {
    auto resolved = resolve(location);
    if (!resolved) return std::unexpected(resolved.error());
    if (!folderExists(*resolved)) return std::unexpected(Failure::noDirectory);
    auto firstRead = readBytes(*resolved);
    if (!firstRead) return std::unexpected(firstRead.error());
    auto asRead = parse(*firstRead);
    if (!asRead) return std::unexpected(asRead.error());

    const Settings changed = change(*asRead);
    if (changed == *asRead) return Outcome::unchanged;
    auto encoded = encode(changed);
    if (!encoded) return std::unexpected(encoded.error());
    const Mode mode = modeOf(*resolved);

    if (*firstRead) {
        if (auto made = backUpOnce(*resolved, **firstRead, mode); !made) return std::unexpected(made.error());
    }
    if (beforeWrite) beforeWrite();
    if (!folderExists(*resolved)) return std::unexpected(Failure::noDirectory);
    auto secondRead = readBytes(*resolved);
    if (!secondRead) return std::unexpected(secondRead.error());
    if (*secondRead != *firstRead) return std::unexpected(Failure::changedUnderneath);
    if (backUp) {
        if (auto done = backUp(*asRead, mode); !done) return std::unexpected(done.error());
    }
    if (auto written = replace(*resolved, *encoded, mode); !written) return std::unexpected(written.error());
    return Outcome::written;
}

std::expected<void, Failure> replace(const fs::path& location, std::string_view bytes, Mode mode) {
    auto temporary = writeTemporary(location, bytes, mode);
    if (!temporary) return std::unexpected(Failure::unwritable);
    if (::rename(temporary->c_str(), location.c_str()) != 0) {
        ::unlink(temporary->c_str());
        return std::unexpected(Failure::unwritable);
    }
    syncFolder(folderOf(location));
    return {};
}

}  // namespace pirok::SettingsFile
