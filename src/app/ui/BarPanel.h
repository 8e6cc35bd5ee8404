#pragma once
// The bar's floating panel.
#include "core/bar/BarEdge.h"

namespace pirok {

class BarPanel {
public:
    using Edge = BarEdge;
};

}  // namespace pirok
