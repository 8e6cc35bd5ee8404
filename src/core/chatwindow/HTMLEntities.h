#pragma once
// Character references as Markdown text hands them over: "&amp;" and the other HTML5 names,
// "&#65;" and "&#x41;". The named table is generated from Python's html.entities
// (scripts/html-entities.py) and committed.
#include <optional>
#include <string>
#include <string_view>

namespace pirok::htmlEntities {

// The text a reference stands for; none when it is no reference or names nothing, so that the
// caller keeps it as written. A number of no character (0, a surrogate, beyond U+10FFFF) gives
// U+FFFD.
std::optional<std::string> decode(std::string_view reference);

// The number of named references in the table.
std::size_t namedCount();

}  // namespace pirok::htmlEntities
