#pragma once
// The screen edge the bar is docked to. The application reaches it as BarPanel::Edge.
#include "core/base/RawValue.h"

namespace pirok {

enum class BarEdge { right, left, top, bottom };

template <>
struct RawValues<BarEdge> {
    static constexpr std::array<std::pair<BarEdge, std::string_view>, 4> table{{
        {BarEdge::right, "right"},
        {BarEdge::left, "left"},
        {BarEdge::top, "top"},
        {BarEdge::bottom, "bottom"},
    }};
};

}  // namespace pirok
