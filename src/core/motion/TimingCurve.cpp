#include "core/motion/TimingCurve.h"

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// One coordinate of the curve, its first and its second derivative at the parameter s, with
// the end points 0 and 1 and the control coordinates a and b.
double bezier(double a, double b, double s) {
    const double r = 1 - s;
    return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}

double derivative(double a, double b, double s) {
    const double r = 1 - s;
    return 3 * r * r * a + 6 * r * s * (b - a) + 3 * s * s * (1 - b);
}

double secondDerivative(double a, double b, double s) { return 6 * (1 - s) * (b - 2 * a) + 6 * s * (1 - 2 * b + a); }

// The parameter at which the curve's x is `x`. With both control x in 0…1, x grows with the
// parameter, so Newton's steps converge from a good start and bisection backs them up.
double parameterFor(const TimingCurve& c, double x) {
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(c.x1, c.x2, s) - x;
        if (std::abs(error) < 1e-12) return s;
        const double d = derivative(c.x1, c.x2, s);
        if (std::abs(d) < 1e-9) break;
        s -= error / d;
        if (s < 0 || s > 1) break;
    }
    double low = 0, high = 1;
    s = x;
    for (int i = 0; i < 60; ++i) {
        const double value = bezier(c.x1, c.x2, s);
        if (std::abs(value - x) < 1e-12) break;
        (value < x ? low : high) = s;
        s = (low + high) / 2;
    }
    return s;
}

}  // namespace

double TimingCurve::progress(double fraction) const {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 1;
    if (x1 == y1 && x2 == y2) return fraction;  // a straight line
    return at(fraction).progress;
}

double TimingCurve::slope(double fraction) const { return at(fraction).slope; }

TimingCurve::Point TimingCurve::at(double fraction) const {
    if (x1 == y1 && x2 == y2) return {std::clamp(fraction, 0.0, 1.0), 1};  // a straight line
    const double s = parameterFor(*this, std::clamp(fraction, 0.0, 1.0));
    const double progress = fraction <= 0 ? 0 : fraction >= 1 ? 1 : bezier(y1, y2, s);
    const double dx = derivative(x1, x2, s);
    const double dy = derivative(y1, y2, s);
    if (std::abs(dx) > 1e-9) return {progress, dy / dx};
    // A control point on the end: both derivatives vanish there; the ratio of the second
    // derivatives is the slope the curve leaves or arrives with.
    const double ddx = secondDerivative(x1, x2, s);
    return {progress, ddx == 0 ? 0 : secondDerivative(y1, y2, s) / ddx};
}

}  // namespace pirok
