#pragma once
// The path texts the chat window shows: a path's last component, as a file manager names it, and
// a path with the home folder written as "~". Texts only; nothing touches the file system.
#include <string>
#include <string_view>

namespace pirok::ChatPaths {

// The last component: trailing slashes do not count ("/a/b/" ends in "b"); "/" for the root
// (also "//"); the text itself when it holds no slash; "" for "".
std::string lastComponent(std::string_view path);
// The path with a leading home folder written as "~": "~" for the home itself, "~/rest" for a
// path inside it; "~" stands only for whole components ("/home/ann2" stays as it is). An empty
// or root home, or a path outside it, leaves the path unchanged.
std::string abbreviatingHome(std::string_view path, std::string_view home);

}  // namespace pirok::ChatPaths
