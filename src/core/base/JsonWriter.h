#pragma once
// Writes a JSON value the way nlohmann::json's dump(indent, ' ', false, strict) does, byte for
// byte, in one pass that copies runs of plain bytes at once. Settings files of several megabytes
// are written this way on every edit, and the library's writer goes a byte at a time.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pirok::jsontext {

// The value indented by `indent` spaces per level (members of objects in their stored order),
// or nothing when a text in it is not UTF-8.
std::optional<std::string> pretty(const nlohmann::json& value, int indent = 2);

}  // namespace pirok::jsontext
