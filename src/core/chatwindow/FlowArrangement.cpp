/*
 * Breaks sizes into rows greedily and derives both the total size and the frames from those rows.
 * Nothing is cached: each call arranges again, so the size and the frames agree only when given
 * the same width and sizes.
 */
#include "core/chatwindow/FlowArrangement.h"

#include <algorithm>
#include <limits>

namespace pirok {

std::vector<FlowArrangement::Row> FlowArrangement::arrange(double width, const std::vector<Size>& sizes) const {
    std::vector<Row> rows;
    Row current;
    double x = 0;
    double h = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Size s = sizes[i];
        // With spacing 8 and width 100, items of 40 and 52 share a row (8 + 40 + 52 = 100), while
        // 40 and 53 do not. The sum is grouped as in the branch that extends the row, so the width
        // tested is the width stored.
        if (!current.indices.empty() && (spacing + x) + s.width > width) {
            current.width = x;
            current.height = h;
            rows.push_back(std::move(current));
            current = Row{};
            h = 0;
            x = s.width;
        } else if (!current.indices.empty()) {
            x = (spacing + x) + s.width;
        } else {
            x = s.width;
        }
        current.indices.push_back(i);
        h = std::max(h, s.height);
    }
    if (!current.indices.empty()) {
        current.width = x;
        current.height = h;
        rows.push_back(std::move(current));
    }
    return rows;
}

Size FlowArrangement::sizeThatFits(std::optional<double> width, const std::vector<Size>& sizes) const {
    // An infinite width is never exceeded by finite sizes, so no row breaks.
    const std::vector<Row> rows = arrange(width.value_or(std::numeric_limits<double>::infinity()), sizes);
    Size out;
    if (width) {
        out.width = *width;
    } else {
        for (const Row& row : rows) out.width = std::max(out.width, row.width);
    }
    for (const Row& row : rows) out.height += row.height;
    // The size is unsigned, so without the test zero rows would wrap around to a huge count.
    if (!rows.empty()) out.height += spacing * static_cast<double>(rows.size() - 1);
    return out;
}

std::vector<Rect> FlowArrangement::place(Rect bounds, const std::vector<Size>& sizes) const {
    std::vector<Rect> frames(sizes.size());
    double y = bounds.origin.y;
    for (const Row& row : arrange(bounds.width(), sizes)) {
        double x = bounds.origin.x;
        for (const std::size_t i : row.indices) {
            frames[i] = {{x, y}, sizes[i]};
            x += spacing + sizes[i].width;
        }
        y += spacing + row.height;
    }
    return frames;
}

}  // namespace pirok
