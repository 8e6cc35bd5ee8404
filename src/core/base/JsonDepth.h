#pragma once
// How deeply a JSON text nests its arrays and objects, found in one pass over the bytes without
// parsing them, so that a parser and everything that recurses over its result can be spared a
// text nested too deeply. Strings are skipped, escapes included; the text need not be valid.
#include <string_view>

namespace pirok::jsontext {

// True when no array or object of the text lies more than `limit` levels deep.
bool depthWithin(std::string_view text, int limit);

}  // namespace pirok::jsontext
