#include "core/bar/BarShape.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// Negative and NaN lengths count as nothing.
double nonNegative(double v) { return v > 0 ? v : 0; }

}  // namespace

BarShape BarShape::outline() const {
    BarShape open = *this;
    open.closed = false;
    return open;
}

BarShape::Path BarShape::canonicalPath(double w, double h) const {
    using K = Element::Kind;
    // A bar too short for both flares and corners gets smaller ones: the flares take at most half
    // the height each, the corners what is left between them, and no corner is wider than the bar.
    const double f = std::min(h / 2, nonNegative(flare));
    const double r = nonNegative(std::min({(h - 2 * f) / 2, nonNegative(corner), w}));
    Path p;
    p.reserve(9);
    p.push_back({K::move, {w, 0}, {}});              // the top of the screen edge
    p.push_back({K::quad, {w - f, f}, {w, f}});      // the top flare, turning inwards
    p.push_back({K::line, {r, f}, {}});              // the top side
    p.push_back({K::quad, {0, f + r}, {0, f}});      // the top inner corner
    p.push_back({K::line, {0, h - f - r}, {}});      // the inner side
    p.push_back({K::quad, {r, h - f}, {0, h - f}});  // the bottom inner corner
    p.push_back({K::line, {w - f, h - f}, {}});      // the bottom side
    p.push_back({K::quad, {w, h}, {w, h - f}});      // the bottom flare, back on the edge
    if (closed) p.push_back({K::close, {}, {}});     // along the screen edge to the start
    return p;
}

BarShape::Path BarShape::path(Rect rect) const {
    const double w = nonNegative(rect.width());
    const double h = nonNegative(rect.height());
    const bool across = edge == BarEdge::top || edge == BarEdge::bottom;
    // For the top and bottom edges the canonical rectangle is the given one turned a quarter.
    Path p = across ? canonicalPath(h, w) : canonicalPath(w, h);
    auto transform = [&](Point q) -> Point {
        switch (edge) {
            case BarEdge::right: return q;
            case BarEdge::left: return {w - q.x, q.y};    // mirrored
            case BarEdge::top: return {q.y, h - q.x};     // the screen edge (x = h) lands on y = 0
            case BarEdge::bottom: return {w - q.y, q.x};  // the screen edge lands on y = h
        }
        return q;
    };
    for (auto& e : p) {
        if (e.kind == Element::Kind::close) continue;
        e.to = transform(e.to);
        if (e.kind == Element::Kind::quad) e.control = transform(e.control);
    }
    return p;
}

}  // namespace pirok
