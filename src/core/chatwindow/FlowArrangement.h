#pragma once
// How a flow layout breaks its subviews into rows: left to right, a new row when the next
// subview would make the row wider than the width ("strictly greater": an exact fit stays), the
// first subview of a row taken however wide it is. Subviews are measured at their ideal sizes;
// rows are top-aligned and left-aligned, and the free width of a row stays at its right end.
// The application's FlowLayout measures its items and asks this for rows, size and frames, so
// measuring and placing always break rows the same way.
#include "core/base/Geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace pirok {

struct FlowArrangement {
    struct Row {
        std::vector<std::size_t> indices;  // ascending
        double width = 0;                  // the subviews' widths plus the spacing between neighbours
        double height = 0;                 // the tallest subview's
        bool operator==(const Row&) const = default;
    };

    double spacing = 0;  // between neighbours of a row and between rows

    std::vector<Row> arrange(double width, const std::vector<Size>& sizes) const;
    // The proposed width when there is one (whatever the rows need), else the widest row's; the
    // rows' heights with the spacing between them. No width: every subview in one row.
    Size sizeThatFits(std::optional<double> width, const std::vector<Size>& sizes) const;
    // Each subview's frame, by index, for rows broken at the bounds' width.
    std::vector<Rect> place(Rect bounds, const std::vector<Size>& sizes) const;
};

}  // namespace pirok
