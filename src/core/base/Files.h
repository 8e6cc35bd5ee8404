#pragma once
// The core's one small file helper: the few file-system operations the providers and the
// settings-file edits need, reporting failures as values.
#include "core/base/Date.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pirok::files {

// The whole file. Only regular files (links followed) are read; anything else is an error.
std::expected<std::string, std::error_code> read(const std::filesystem::path& path);
// The whole file when it holds at most `maxBytes` bytes; a larger one is not read (EFBIG).
std::expected<std::string, std::error_code> read(const std::filesystem::path& path, std::uint64_t maxBytes);
// At most the last `maxBytes` bytes of the file, and the file's size.
struct Tail {
    std::string bytes;
    std::uint64_t fileSize = 0;
};
std::expected<Tail, std::error_code> readTail(const std::filesystem::path& path, std::uint64_t maxBytes);
// Puts `bytes` at `path` in one step: they are written to a new temporary file beside it, created
// with exactly `mode` (never through a link) and synced, which is then renamed over the path.
// Readers see the old file or the new one, never a part; on failure the old one stays and no
// temporary file is left.
std::expected<void, std::error_code> writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                     unsigned mode);
// Renames `from` (whatever it is, a link as the link) to `to`, or, where something is there, to
// `to` followed by "-1", "-2" …: never over anything, not even an empty folder. The new path.
std::expected<std::filesystem::path, std::error_code> moveAside(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);
// Last modification time, when the file can be inspected.
std::optional<Date> modificationDate(const std::filesystem::path& path);
// What tells one version of a file from another without reading it (links followed): its device
// and inode, its size, and its modification and change times to the nanosecond. Any write, rename
// or replacement gives another stamp, unless it comes within the same tick of the file system's
// clock as the last one: a stamp whose times are that recent may still stand for other bytes.
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;
    bool operator==(const Stamp&) const = default;

    // The file's clock ticks far coarser than this: a file last touched at least this long
    // before `now` keeps its bytes for as long as it keeps its stamp.
    static constexpr TimeInterval settling = 1;
    bool isSettled(Date now) const;
};
std::optional<Stamp> stamp(const char* path);
inline std::optional<Stamp> stamp(const std::filesystem::path& path) { return stamp(path.c_str()); }
// `read(path, maxBytes)` together with the stamp of the file it opened, taken before its bytes:
// one look at the file for both. The stamp is none when the file could not be opened or
// inspected.
struct StampedRead {
    std::optional<Stamp> stamp;
    std::expected<std::string, std::error_code> bytes;
};
StampedRead readStamped(const char* path, std::uint64_t maxBytes);
inline StampedRead readStamped(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return readStamped(path.c_str(), maxBytes);
}
// The entries of a folder (names only), unsorted; an error when it cannot be listed.
std::expected<std::vector<std::string>, std::error_code> list(const std::filesystem::path& folder);

// The entry of a folder, among those whose names pass `wanted`, modified last (links followed;
// entries that cannot be inspected are left out), the first listed among equal dates; none when
// no entry passes. One listing and one stat relative to the open folder per entry, and only the
// newest name kept, for walks over many files.
struct Dated {
    std::string name;
    Date modified;
};
std::optional<Dated> newestModified(const std::string& folder, bool (*wanted)(std::string_view name));

// Runs work(0) … work(count - 1), each once, and returns when all have run. The core runs them
// in turn (`inTurn`); a caller may hand in a runner that spreads them over threads, so each
// work item touches only what its own index names.
using ForEachIndex = std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;
void inTurn(std::size_t count, const std::function<void(std::size_t)>& work);

// What a dropped path names. A path that is itself a symbolic link is replaced by its target with
// every link on the way resolved (and "." and ".." folded); any other path, or a link that cannot
// be resolved, stays as given. `isDirectory` follows links; a missing path is no directory.
struct Dropped {
    std::string path;
    bool isDirectory = false;
};
Dropped dropped(const std::string& path);

// The last component of a path text, trailing slashes ignored: "/a/b/" gives "b", "/" gives "/",
// "" gives "".
std::string lastPathComponent(std::string_view path);

}  // namespace pirok::files
