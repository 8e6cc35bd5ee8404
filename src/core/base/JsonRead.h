#pragma once
// The one way the system reads a JSON text: the whole input, or nothing. nlohmann::json's
// lexer takes a NUL byte for the end of its input, so `{"a":1}` NUL `{"b":2}` would read as
// `{"a":1}` and the rest would go unseen; JSON never holds a NUL byte (inside a string it is
// written `\u0000`), so a text that holds one is refused.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace pirok::jsontext {

// The value the whole of `text` writes, or nothing when it is not JSON or holds a NUL byte.
std::optional<nlohmann::json> parseJson(std::string_view text);

}  // namespace pirok::jsontext
