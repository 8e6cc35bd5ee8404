#pragma once
// Values that move component by component: a value that animates or blends is described to the
// motion maths as a fixed number of doubles. A type takes part with a Components of its own:
//
//   template <> struct Components<MyPose> {
//       static constexpr std::size_t count = 3;
//       static std::array<double, count> of(const MyPose& p) { return {p.a, p.b, p.c}; }
//       static MyPose make(const std::array<double, count>& c) { return {c[0], c[1], c[2]}; }
//   };
#include <array>
#include <concepts>
#include <cstddef>

namespace pirok {

template <class T>
struct Components;

template <>
struct Components<double> {
    static constexpr std::size_t count = 1;
    static std::array<double, 1> of(double v) { return {v}; }
    static double make(const std::array<double, 1>& c) { return c[0]; }
};

template <class T>
concept Blendable = requires(const T& value, const std::array<double, Components<T>::count>& c) {
    { Components<T>::of(value) } -> std::same_as<std::array<double, Components<T>::count>>;
    { Components<T>::make(c) } -> std::same_as<T>;
};

// `from` moved by `fraction` of the way to `to`, every component alike: 0 gives `from` and 1
// gives `to` exactly, values outside 0…1 go beyond them.
template <Blendable T>
T blend(const T& from, const T& to, double fraction) {
    auto a = Components<T>::of(from);
    const auto b = Components<T>::of(to);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = a[i] * (1 - fraction) + b[i] * fraction;
    return Components<T>::make(a);
}

}  // namespace pirok
