#pragma once
// UUID texts: the 36-character form of 8, 4, 4, 4 and 12 hexadecimal digits separated by hyphens.
#include <optional>
#include <string>
#include <string_view>

namespace pirok::uuid {

// True for the 36-character hyphenated form, digits in upper or lower case.
bool isText(std::string_view s);
// The canonical form (upper-case digits) of a UUID text; none for anything else.
std::optional<std::string> canonical(std::string_view s);
// A fresh random (version 4) UUID in canonical form, from the system's random source; none when
// that source cannot be read.
std::optional<std::string> random();

}  // namespace pirok::uuid
