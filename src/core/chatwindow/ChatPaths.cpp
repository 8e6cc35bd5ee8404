/*
 * Shortens paths by cutting string views and copies only the result. Both functions drop trailing
 * slashes first, so "/home/ann/" and "/home/ann" count as the same home.
 */
#include "core/chatwindow/ChatPaths.h"

namespace pirok::ChatPaths {

namespace {

// Stops at one character, so "//" becomes "/" and never an empty text.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string lastComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string abbreviatingHome(std::string_view path, std::string_view home) {
    home = withoutTrailingSlashes(home);
    if (home.empty() || home == "/" || !path.starts_with(home)) return std::string(path);
    const std::string_view rest = path.substr(home.size());
    if (rest.empty()) return "~";
    if (rest.front() != '/') return std::string(path);
    const std::string_view inside = withoutTrailingSlashes(rest);
    // Only slashes after the home give "~"; otherwise trailing ones stay: "/home/ann/x/" becomes
    // "~/x/".
    return inside == "/" ? std::string("~") : "~" + std::string(rest);
}

}  // namespace pirok::ChatPaths
