#pragma once
// Points in time as seconds since 1970 with sub-second precision. The core never reads the
// clock itself: times come from a Platform or a `now` function handed in by the application.
#include <compare>

namespace pirok {

using TimeInterval = double;  // seconds

struct Date {
    double secondsSince1970 = 0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSince1970(seconds) {}

    constexpr auto operator<=>(const Date&) const = default;
    constexpr Date operator+(TimeInterval interval) const { return Date(secondsSince1970 + interval); }
    constexpr Date operator-(TimeInterval interval) const { return Date(secondsSince1970 - interval); }
    constexpr TimeInterval operator-(Date other) const { return secondsSince1970 - other.secondsSince1970; }
    constexpr Date& operator+=(TimeInterval interval) {
        secondsSince1970 += interval;
        return *this;
    }
};

}  // namespace pirok
