#pragma once
// The one way the system reads a JSON text: the whole input, or nothing. nlohmann::json's
// lexer takes a NUL byte for the end of its input, so `{"a":1}` NUL `{"b":2}` would read as
// `{"a":1}` and the rest would go unseen; JSON never holds a NUL byte (inside a string it is
// written `\u0000`), so a text that holds one is refused.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pirok::jsontext {

// Why a text is not JSON.
enum class Fault {
    nulByte,   // it holds a NUL byte
    cutShort,  // it ends before its value does (an empty text among them)
    notJSON,   // anything else: a wrong character, bytes after the value, bytes that are not UTF-8
};

// The value the whole of `text` writes, or why it writes none.
std::expected<nlohmann::json, Fault> readJson(std::string_view text);
// Why `text` is not JSON, its reader having given up with `error` (a parse error, at the byte it
// counts, or another fault of the reader's, such as a number beyond the double range).
Fault faultOf(std::string_view text, const nlohmann::detail::exception& error);
// The value the whole of `text` writes, or nothing when it is not JSON or holds a NUL byte.
std::optional<nlohmann::json> parseJson(std::string_view text);

// `text` with every escape of an unpaired UTF-16 surrogate (\uD800 to \uDFFF without its other
// half, as a writer leaves a string cut inside a pair) written \uFFFD, so that the reader takes
// it; nothing when it holds none. Pairs and every other byte stay as they are.
std::optional<std::string> replacingLoneSurrogates(std::string_view text);

}  // namespace pirok::jsontext
