#pragma once
// The refresh's step that fits the bar's geometry to its content: the closed length from the
// closed bar's slots, the open length and the usage block's top from the rows and the usage
// lines, the list's scroll offset clamped anew, and the open width from what the session column
// and the usage block need. It runs only after a refresh that changed the rows or the usage
// lines; each value is written only when it moves by more than half a point (BarState's rule),
// so a refresh that changes nothing writes nothing. What the window must follow (its visible
// length and width, the pointer's row) is left to the caller, as the outcome says.
#include "core/bar/BarState.h"
#include "core/bar/ListScroll.h"

#include <cstddef>

namespace pirok {

struct GeometryUpdate {
    struct Content {
        std::size_t rows = 0;        // rows of the open list
        std::size_t slotsInUse = 0;  // slots of the closed bar
        std::size_t usageLines = 0;
        double columnWidth = 0;      // what the session column needs open
        double usageWidth = 0;       // what the usage block needs
        bool widthsMeasured = true;  // false: the two widths were not measured; the open width stays
    };

    struct Outcome {
        bool lengthWritten = false;  // the closed or the open length moved
        bool openWidthWritten = false;
        bool scrollChanged = false;  // the offset was clamped to the new list
        bool operator==(const Outcome&) const = default;
    };

    // The open width: the wider of the column's and the usage block's, at most 199.
    static double openWidth(double columnWidth, double usageWidth);
    // Writes the usage top, the length and the open length (in this order), clamps the scroll
    // offset, then writes the open width when its widths were measured.
    static Outcome apply(BarState& state, ListScroll& scroll, const Content& content);
};

}  // namespace pirok
