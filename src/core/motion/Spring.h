#pragma once
// A damped spring of mass 1, given as the designer thinks of it: its response (the period of
// the undamped oscillation, in seconds) and its damping fraction (1 comes to rest as fast as
// possible without overshooting, below 1 overshoots, above 1 creeps). Everything here is a
// closed form over explicit elapsed time; nothing is integrated step by step.
#include <compare>

namespace pirok {

struct Spring {
    double response = 0.5;  // seconds
    double dampingFraction = 1.0;

    // A spring given by how long it takes (its response) and how much it bounces: bounce 0 is
    // critically damped, towards 1 it bounces more, below 0 it creeps.
    static constexpr Spring withBounce(double duration, double bounce) {
        return {duration, bounce >= 0 ? 1.0 - bounce : 1.0 / (1.0 + bounce)};
    }

    double angularFrequency() const;  // 2π / response, per second
    double stiffness() const;         // (2π / response)²
    double damping() const;           // 4π × damping fraction / response

    // A response of zero or less (or not a number) does not move: the value is at its target.
    bool isInstant() const;

    // Where a component is relative to its target and how fast it moves.
    struct State {
        double displacement = 0;  // value − target
        double velocity = 0;      // per second
        constexpr bool operator==(const State&) const = default;
    };

    // The state after `elapsed` seconds is linear in the state at the start: the propagator
    // holds the four factors, so that many components moving with one spring over the same time
    // share the exponential and the trigonometry.
    struct Propagator {
        double displacementFromDisplacement = 1, displacementFromVelocity = 0;
        double velocityFromDisplacement = 0, velocityFromVelocity = 1;

        State operator()(State s) const {
            return {displacementFromDisplacement * s.displacement + displacementFromVelocity * s.velocity,
                    velocityFromDisplacement * s.displacement + velocityFromVelocity * s.velocity};
        }
    };
    Propagator over(double elapsed) const;
    State advanced(State start, double elapsed) const { return over(elapsed)(start); }

    // At rest for good: the component cannot move further than `resolution` from its target any
    // more. The measure, √(displacement² + (velocity / ω)²), is the spring's energy, which
    // damping never lets grow, so a settled state stays settled.
    bool isSettled(State s, double resolution) const;

    constexpr bool operator==(const Spring&) const = default;
};

}  // namespace pirok
