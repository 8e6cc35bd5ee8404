#pragma once
// Enumerations with text raw values: each one specialises RawValues<E> with its table of
// cases in declaration order. rawValue() gives the text, fromRaw<E>() reads it back by exact,
// case-sensitive comparison without trimming, allCases<E>() lists the cases in order.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pirok {

template <class E>
struct RawValues;  // static constexpr std::array<std::pair<E, std::string_view>, N> table;

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [c, text] : RawValues<E>::table) {
        if (c == value) return text;
    }
    return {};
}

template <class E>
constexpr std::optional<E> fromRaw(std::string_view text) {
    for (const auto& [c, raw] : RawValues<E>::table) {
        if (raw == text) return c;
    }
    return std::nullopt;
}

template <class E>
constexpr auto allCases() {
    std::array<E, RawValues<E>::table.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = RawValues<E>::table[i].first;
    return cases;
}

// Hashing of such an enumeration feeds its raw value.
template <class E>
struct RawValueHash {
    std::size_t operator()(E value) const noexcept { return std::hash<std::string_view>{}(rawValue(value)); }
};

}  // namespace pirok
