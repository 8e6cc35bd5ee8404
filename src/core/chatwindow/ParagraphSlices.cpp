/*
 * Cuts a long text by walking forward from `from`: each end found becomes the start of the next
 * slice. The walk stops when at most `length` bytes remain or when the next end can't be settled
 * yet.
 */
#include "core/chatwindow/ParagraphSlices.h"

#include <algorithm>

namespace pirok::paragraphSlices {

std::vector<std::size_t> ends(std::string_view text, std::size_t from) {
    std::vector<std::size_t> out;
    for (std::size_t start = from; text.size() > start + length;) {
        const std::size_t window = start + length;
        const std::size_t seen = std::min(text.size(), window + reach);
        // The space stays in the slice it ends: from start 0, one at byte 4100 gives the end 4101.
        const std::size_t space = text.substr(0, seen).find_first_of(" \n", window);
        std::size_t end = 0;
        if (space != std::string_view::npos) {
            end = space + 1;
        } else if (seen < window + reach) {
            break;  // a space may still come within reach
        } else {
            // Before an ASCII character just before the length, else before where a character
            // begins.
            end = window;
            // Tries the 16 positions from `window` down; adding to `p` avoids unsigned
            // wrap-around.
            for (std::size_t p = window; p + 16 > window && p > start; --p) {
                if (static_cast<unsigned char>(text[p]) < 0x80) {
                    end = p;
                    break;
                }
            }
            while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        }
        out.push_back(end);
        start = end;
    }
    return out;
}

}  // namespace pirok::paragraphSlices
