/*
 * Prepares folders and creates files that belong to the effective user alone, and reports a
 * failure as a sentence built from the path and the system's reason. prepareFolder tries to make
 * the folder and then inspects whatever stands at that path, whether or not it has just been made.
 * createFile draws a random name, claims it with an exclusive open, and only then asks the caller
 * for the contents; it does not check the folder itself, so prepareFolder has to come first.
 */
#include "app/platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace pirok::privateFiles {

namespace {

constexpr std::size_t randomCharacters = 12;

std::string systemReason(int error) { return std::generic_category().message(error); }

// The mask drops the file type bits of st_mode, so a folder open to others reads as 0755; four
// digits and the terminating null fit the buffer.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::optional<std::string> prepareFolder(const std::filesystem::path& folder) {
    const std::string name = folder.string();
    std::error_code error;
    // The error is not looked at here: with a parent missing, mkdir fails next and its errno gives
    // the reason.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The mask of the process may have taken more than the group's and others' bits.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        return name + " cannot be made (" + systemReason(errno) + ")";
    }
    struct stat st {};
    // lstat describes a link itself; stat would follow it and the check for a link below could
    // never match.
    if (::lstat(folder.c_str(), &st) != 0) return name + " cannot be checked (" + systemReason(errno) + ")";
    if (S_ISLNK(st.st_mode)) return name + " is a symbolic link, not a folder of ours";
    if (!S_ISDIR(st.st_mode)) return name + " is not a folder";
    if (st.st_uid != ::geteuid()) return name + " belongs to another user";
    // A folder that was already there with wider rights is refused, not narrowed. Setgid and
    // sticky bits lie outside 0777 and do not matter.
    if ((st.st_mode & 0777) != 0700) return name + " is open to other users (mode " + octal(st.st_mode) + ")";
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> createFile(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
    const std::function<std::string(const std::filesystem::path&)>& text) {
    const std::string pattern = (folder / std::string(prefix)).string() + "XXXXXXXXXXXX" + std::string(suffix);
    // Twelve characters of 62 from the system's random source, the file created exclusively with
    // mode 0600 (never through a link); a name that is taken is drawn again.
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    std::filesystem::path path;
    // Interrupted draws, rejected bytes and taken names all use up one of the 100 attempts.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        unsigned char random[randomCharacters];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) continue;
            return std::unexpected(pattern + " cannot be made (" + systemReason(errno) + ")");
        }
        // Bytes from 248 = 4 × 62 on are drawn again, so that every character is equally likely.
        if (std::any_of(std::begin(random), std::end(random), [](unsigned char r) { return r >= 248; })) continue;
        std::string name = (folder / std::string(prefix)).string();
        // Accepted bytes run from 0 to 247, so each character has four of them: 0, 62, 124 and 186
        // all give A, and 247 gives 9.
        for (unsigned char r : random) name += alphabet[r % alphabet.size()];
        name += suffix;
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(pattern + " cannot be made (" + systemReason(errno) + ")");
        path = name;
    }
    if (fd < 0) return std::unexpected(pattern + " cannot be made (" + systemReason(EEXIST) + ")");
    // The file already exists under its final name here, so the contents can mention their own
    // path.
    const std::string bytes = text(path);
    // The process mask may have taken owner bits from the 0600 given to open.
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write may take only part of the bytes; the next one goes on from there.
        if (n >= 0) done += static_cast<std::size_t>(n);
        else if (errno != EINTR) error = errno;
    }
    // A late write error can show up at close, but an earlier error stays the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        return std::unexpected(path.string() + " cannot be written (" + systemReason(error) + ")");
    }
    return path;
}

}  // namespace pirok::privateFiles
