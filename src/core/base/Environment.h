#pragma once
// A process environment as a map from variable name to value, so that everything read from it
// is a plain function of the map.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

using Environment = std::map<std::string, std::string, std::less<>>;

// The variable's value when it is set (possibly empty).
inline std::optional<std::string_view> variable(const Environment& environment, std::string_view name) {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace pirok
