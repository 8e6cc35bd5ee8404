#pragma once
// The bar's three palette colours as the core's drawing tables name them (the tint of an
// indicator, the colour of a row's name, the usage block's header). The application's palette
// draws with these values.
#include "core/base/Colour.h"

namespace pirok::BarColours {

inline constexpr Colour body = Colour::black();
inline constexpr Colour textPrimary = Colour::white();
inline constexpr Colour textSecondary{128.0 / 255, 128.0 / 255, 128.0 / 255, 1};

}  // namespace pirok::BarColours
