#include "core/bar/SourceGlyph.h"

#include <array>
#include <cmath>
#include <numbers>

namespace pirok {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double degrees = pi / 180;

Point polar(Point centre, double radius, double angle) {
    return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
}

// Twelve tapering rays with round tips around a small core. Each ray adds the valley before it
// and the points of its tip; the four long rays have twelve tip points, the eight short ones
// eleven: 4 × 13 + 8 × 12 = 148 points.
std::vector<SourceGlyph::Polygon> makeClaude() {
    constexpr Point centre{0.5, 0.5};
    constexpr int rays = 12;
    // Turned a little off the regular 30° so the spark looks drawn by hand.
    constexpr std::array<double, rays> turn{0, 4, -3, 2, -4, 3, 0, -2, 4, -3, 2, -1};
    constexpr std::array<double, rays> length{0.52, 0.43, 0.40, 0.52, 0.41, 0.44, 0.52, 0.42, 0.40, 0.52, 0.44, 0.41};
    constexpr double valley = 0.21;
    SourceGlyph::Polygon points;
    points.reserve(148);
    for (int k = 0; k < rays; ++k) {
        const double angle = (-90 + 30 * k + turn[k]) * degrees;
        const double previous = (-90 + 30 * (k - 1) + turn[(k + rays - 1) % rays]) * degrees;
        points.push_back(polar(centre, valley, (angle + previous) / 2));
        const bool isLong = length[k] > 0.5;
        const int tip = isLong ? 12 : 11;
        const double radius = isLong ? 0.062 : 0.056;
        const Point tipCentre = polar(centre, length[k] - radius, angle);
        // From the ray's left flank over the tip to its right flank (clockwise on screen).
        for (int i = 0; i < tip; ++i) {
            const double a = angle - pi / 2 + pi * i / (tip - 1);
            points.push_back(polar(tipCentre, radius, a));
        }
    }
    return {points};
}

// A closed band along a spiral arm, tapering to points at both ends: `count` points, the first
// half out along one side and the rest back along the other.
SourceGlyph::Polygon slit(double startAngle, int count) {
    constexpr Point centre{0.5, 0.5};
    constexpr double inner = 0.175, outer = 0.405, sweep = 38 * degrees, halfWidth = 0.034;
    auto along = [&](double t) { return polar(centre, inner + (outer - inner) * t, startAngle + sweep * t); };
    auto side = [&](double t, double sign) {
        const Point c = along(t);
        const Point a = along(std::max(0.0, t - 0.01)), b = along(std::min(1.0, t + 0.01));
        const double dx = b.x - a.x, dy = b.y - a.y, norm = std::hypot(dx, dy);
        const double w = halfWidth * std::sqrt(std::sin(pi * t)) * sign;
        return Point{c.x - dy / norm * w, c.y + dx / norm * w};
    };
    const int out = (count + 1) / 2;
    const int back = count - out;
    SourceGlyph::Polygon points;
    points.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < out; ++i) points.push_back(side(static_cast<double>(i) / (out - 1), 1));
    for (int i = 1; i <= back; ++i) points.push_back(side(1 - static_cast<double>(i) / (back + 1), -1));
    return points;
}

// A rosette: a rounded hexagonal outline, six spiral slits between its petals and a hexagon in
// the middle, all holes under the even-odd rule.
std::vector<SourceGlyph::Polygon> makeOpenAI() {
    constexpr Point centre{0.5, 0.5};
    std::vector<SourceGlyph::Polygon> out;
    SourceGlyph::Polygon outline;
    constexpr int outlinePoints = 57;
    for (int i = 0; i < outlinePoints; ++i) {
        const double a = -90 * degrees + 2 * pi * i / outlinePoints;
        outline.push_back(polar(centre, 0.485 + 0.03 * std::cos(6 * (a + 90 * degrees)), a));
    }
    out.push_back(std::move(outline));
    constexpr std::array<int, 6> slitPoints{28, 25, 24, 23, 22, 20};
    for (int k = 0; k < 6; ++k) out.push_back(slit((-90 + 60 * k) * degrees, slitPoints[k]));
    SourceGlyph::Polygon hexagon;
    constexpr int hexagonPoints = 16;
    for (int i = 0; i < hexagonPoints; ++i) {
        const double a = -90 * degrees + 2 * pi * i / hexagonPoints;
        // A hexagon's radius towards angle a, its corners softened a little.
        const double sector = std::fmod(a + 90 * degrees + 12 * pi, pi / 3) - pi / 6;
        const double radius = 0.12 * std::cos(pi / 6) / std::cos(sector * 0.85);
        hexagon.push_back(polar(centre, radius, a));
    }
    out.push_back(std::move(hexagon));
    return out;
}

}  // namespace

const std::vector<SourceGlyph::Polygon>& SourceGlyph::claude() {
    static const std::vector<Polygon> polygons = makeClaude();
    return polygons;
}

const std::vector<SourceGlyph::Polygon>& SourceGlyph::openai() {
    static const std::vector<Polygon> polygons = makeOpenAI();
    return polygons;
}

const std::vector<SourceGlyph::Polygon>& SourceGlyph::polygons(AgentSource s) {
    return s == AgentSource::codex ? openai() : claude();
}

std::vector<SourceGlyph::Polygon> SourceGlyph::path(Rect rect) const {
    std::vector<Polygon> out;
    for (const Polygon& polygon : polygons(source)) {
        if (polygon.empty()) continue;
        Polygon mapped;
        mapped.reserve(polygon.size());
        for (const Point& p : polygon) {
            mapped.push_back({rect.origin.x + p.x * rect.width(), rect.origin.y + p.y * rect.height()});
        }
        out.push_back(std::move(mapped));
    }
    return out;
}

}  // namespace pirok
