#pragma once
// The one way the system reads a JSON text: the whole input, or nothing. nlohmann::json's
// lexer takes a NUL byte for the end of its input, so `{"a":1}` NUL `{"b":2}` would read as
// `{"a":1}` and the rest would go unseen; JSON never holds a NUL byte (inside a string it is
// written `\u0000`), so a text that holds one is refused.
#include <nlohmann/json.hpp>

#include "core/base/FunctionRef.h"

#include <cstdint>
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

// One member's value of a flat object (flatObject below).
struct FlatValue {
    enum class Kind { string, integer, boolean, null };
    Kind kind = Kind::null;
    std::string_view text;     // a string's bytes, exactly as written: no escape is ever among them
    std::int64_t integer = 0;  // an integer of at most 18 digits
    bool boolean = false;
};

// Reads a small object of the plainest form without building a document: members whose keys and
// string values hold printable ASCII without escapes, whose numbers are integers of at most 18
// digits, and whose other values are true, false or null, in JSON's whitespace. `member` gets each
// member in the text's order (a key written twice, twice: the last stands, as in parseJson). False
// when the text has any other form, valid JSON or not, and then `member` may have seen some of it:
// the caller reads the text with parseJson instead. Where it is true, parseJson gives that object.
bool flatObject(std::string_view text, FunctionRef<void(std::string_view key, const FlatValue&)> member);

// `text` with every escape of an unpaired UTF-16 surrogate (\uD800 to \uDFFF without its other
// half, as a writer leaves a string cut inside a pair) written \uFFFD, so that the reader takes
// it; nothing when it holds none. Pairs and every other byte stay as they are.
std::optional<std::string> replacingLoneSurrogates(std::string_view text);

}  // namespace pirok::jsontext
