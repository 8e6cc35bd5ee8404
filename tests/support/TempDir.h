#pragma once
// A temporary folder for one test, removed with everything in it when the test ends.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

namespace pirok::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The names of a folder's entries.
std::set<std::string> names(const std::filesystem::path& folder);

// The permission bits of a path itself (a link is not followed); 0 when it cannot be inspected.
mode_t modeOf(const std::filesystem::path& path);

// Which file a path names and when it was last written: a file that was rewritten or replaced
// is no longer the same.
struct FileIdentity {
    ino_t inode = 0;
    timespec modified{};
};
FileIdentity identity(const std::filesystem::path& path);
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// Sets a file's modification (and access) time, in seconds since 1970; false on failure.
bool setModificationDate(const std::filesystem::path& path, double secondsSince1970);

}  // namespace pirok::testing
