#include "app/platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace pirok::privateFiles {

namespace {

std::string systemReason(int error) { return std::generic_category().message(error); }

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::optional<std::string> prepareFolder(const std::filesystem::path& folder) {
    const std::string name = folder.string();
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The mask of the process may have taken more than the group's and others' bits.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        return name + " cannot be made (" + systemReason(errno) + ")";
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return name + " cannot be checked (" + systemReason(errno) + ")";
    if (S_ISLNK(st.st_mode)) return name + " is a symbolic link, not a folder of ours";
    if (!S_ISDIR(st.st_mode)) return name + " is not a folder";
    if (st.st_uid != ::geteuid()) return name + " belongs to another user";
    if ((st.st_mode & 0777) != 0700) return name + " is open to other users (mode " + octal(st.st_mode) + ")";
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> createFile(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
    const std::function<std::string(const std::filesystem::path&)>& text) {
    const std::string pattern = (folder / std::string(prefix)).string() + "XXXXXXXXXXXX" + std::string(suffix);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemps creates the file exclusively, with mode 0600.
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(pattern + " cannot be made (" + systemReason(errno) + ")");
    const std::filesystem::path path(name.data());
    const std::string bytes = text(path);
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) done += static_cast<std::size_t>(n);
        else if (errno != EINTR) error = errno;
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        return std::unexpected(path.string() + " cannot be written (" + systemReason(error) + ")");
    }
    return path;
}

}  // namespace pirok::privateFiles
