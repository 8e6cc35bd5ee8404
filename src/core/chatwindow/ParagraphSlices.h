#pragma once
// A paragraph too long to be laid out whole at every change is shown in slices, one under
// another, each laid out alone and only when it comes near sight. Where a slice ends depends only
// on the text up to a little past that end, so a paragraph that grows at its end keeps the slices
// it has and only adds more.
#include <cstddef>
#include <string_view>
#include <vector>

namespace pirok::paragraphSlices {

// A paragraph of this many bytes or more is sliced, in slices of about `length` bytes.
constexpr std::size_t slicedFrom = 16 * 1024;
constexpr std::size_t length = 4 * 1024;
// How far past `length` a slice looks for a line break or a space to end after.
constexpr std::size_t reach = 256;

// Where the slices that begin at `from` end, in order: after the first line break or space in
// the `reach` bytes past `length`, else before a character at about that length (before an ASCII
// one where there is one just before). The last slice runs to the end of the text, and has no end
// here while more text could still end it elsewhere.
std::vector<std::size_t> ends(std::string_view text, std::size_t from);

}  // namespace pirok::paragraphSlices
