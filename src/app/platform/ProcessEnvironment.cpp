/*
 * Reads the process's variables into an Environment and builds from such an Environment the user
 * that the launch settings work with. HOME wins when it is absolute; the password database answers
 * otherwise, and also serves the homes of other users through a callback.
 */
#include "app/platform/ProcessEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <vector>

extern char** environ;

namespace pirok {

namespace {

std::optional<std::filesystem::path> passwdHome(const passwd* entry) {
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(entry->pw_dir);
}

// Shared by the searches by id and by name, which differ only in their key. The entry's strings
// lie in the buffer, so the home is copied into a path before returning.
template <class Lookup>
std::optional<std::filesystem::path> lookUp(Lookup lookup) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (lookup(&entry, buffer.data(), buffer.size(), &result) != 0) return std::nullopt;
    // A user who is not found is no error: the call returns 0 and leaves the result null.
    return passwdHome(result);
}

}  // namespace

Environment processEnvironment() {
    Environment out;
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* equals = std::strchr(entry, '=');
        if (!equals) continue;
        // Only the first equals sign separates: A=b=c gives A the value b=c.
        out.emplace(std::string(entry, equals), std::string(equals + 1));
    }
    return out;
}

LaunchSettings::User currentUser(const Environment& environment) {
    LaunchSettings::User user;
    if (const auto home = variable(environment, "HOME"); home && home->starts_with('/')) {
        user.home = std::string(*home);
    } else {
        const uid_t uid = ::getuid();
        user.home = lookUp([uid](passwd* e, char* b, std::size_t n, passwd** r) {
                        return ::getpwuid_r(uid, e, b, n, r);
                    }).value_or("/");
    }
    user.homeOf = [](const std::string& name) {
        return lookUp(
            [&name](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwnam_r(name.c_str(), e, b, n, r); });
    };
    std::error_code error;
    user.workingDirectory = std::filesystem::current_path(error);
    return user;
}

}  // namespace pirok
