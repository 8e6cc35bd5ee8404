/*
 * Solves the damped spring in closed form, so any moment is computed directly, without stepping.
 * over() reduces the elapsed time to four factors that take a starting displacement and velocity
 * to the later ones, which lets several components share one computation.
 */
#include "core/motion/Spring.h"

#include <cmath>
#include <numbers>

namespace pirok {

namespace {

// Damping fractions this close to 1 use the critically damped form, which the other two forms
// approach only with a division by nearly zero.
constexpr double criticalBand = 1e-9;

}  // namespace

double Spring::angularFrequency() const { return 2 * std::numbers::pi / response; }

double Spring::stiffness() const {
    const double omega = angularFrequency();
    return omega * omega;
}

double Spring::damping() const { return 4 * std::numbers::pi * dampingFraction / response; }

// Written as a negation so that a NaN response counts as instant too.
bool Spring::isInstant() const { return !(response > 0); }

Spring::Propagator Spring::over(double elapsed) const {
    // All factors 0: on the target and at rest. Has to come before angularFrequency(), which
    // divides by the response.
    if (isInstant()) return {0, 0, 0, 0};
    if (elapsed <= 0) return {};
    const double omega = angularFrequency();
    // A negative fraction would make the swing grow; 0 lets it go on undamped.
    const double zeta = std::max(dampingFraction, 0.0);
    const double t = elapsed;
    if (std::abs(zeta - 1) < criticalBand) {
        const double e = std::exp(-omega * t);
        return {e * (1 + omega * t), e * t, -e * omega * omega * t, e * (1 - omega * t)};
    }
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double e = std::exp(-zeta * omega * t);
        const double c = std::cos(omegaD * t);
        const double s = std::sin(omegaD * t);
        return {e * (c + zeta * omega / omegaD * s), e * s / omegaD, -e * omega * omega / omegaD * s,
                e * (c - zeta * omega / omegaD * s)};
    }
    // Overdamped: two plain decays and no swing. A fraction of 1.25 gives root 0.75 and rates of
    // -0.5 and -2 times omega.
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - root);  // the slow decay
    const double r2 = -omega * (zeta + root);  // the fast decay
    const double e1 = std::exp(r1 * t);
    const double e2 = std::exp(r2 * t);
    const double span = r2 - r1;
    return {(r2 * e1 - r1 * e2) / span, (e2 - e1) / span, r1 * r2 * (e1 - e2) / span, (r2 * e2 - r1 * e1) / span};
}

bool Spring::isSettled(State s, double resolution) const {
    if (isInstant()) return true;
    // Dividing by the frequency turns speed into the distance it could still carry the value, so a
    // spring passing its target at speed is not taken as settled.
    const double reach = s.velocity / angularFrequency();
    return s.displacement * s.displacement + reach * reach <= resolution * resolution;
}

}  // namespace pirok
