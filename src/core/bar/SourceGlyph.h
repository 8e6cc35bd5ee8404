#pragma once
// The mark of the company behind a session's agent: the Claude mark (a spark of twelve rounded
// rays, one closed polygon of 148 points) and the OpenAI mark (a hexagonal rosette: an outline
// of 57 points and seven holes inside it of 28, 25, 24, 23, 22, 20 and 16 points, the last the
// hexagon in the middle). Points are unit coordinates: 0 to 1 across the glyph, x to the right
// and y downwards; a few lie up to 0.03 outside that square. Both marks are drawn from our own
// points, built once on first use; their users fill the path with the even-odd rule, so the inner
// polygons cut holes into the outline.
#include "core/base/Geometry.h"
#include "core/model/AgentSource.h"

#include <vector>

namespace pirok {

struct SourceGlyph {
    using Polygon = std::vector<Point>;

    AgentSource source = AgentSource::claude;

    static const std::vector<Polygon>& claude();
    static const std::vector<Polygon>& openai();
    // openai() for codex, claude() for claude.
    static const std::vector<Polygon>& polygons(AgentSource source);

    // The polygons of the mark stretched onto the rectangle: (x, y) becomes
    // (minX + x × width, minY + y × height). Each polygon is one closed subpath, in drawing
    // order; a polygon without points is left out.
    std::vector<Polygon> path(Rect rect) const;
};

}  // namespace pirok
