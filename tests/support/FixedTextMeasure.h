#pragma once
// A text measure for the core's tests: every user-perceived character of a role is equally wide,
// and kerning adds its amount after each one. The widths are whole points, so that expected
// measures can be worked out by hand.
#include "core/text/Text.h"
#include "core/text/TextMeasure.h"

#include <map>

namespace pirok::testing {

inline double fixedWidth(FontRole role) {
    switch (role) {
        case FontRole::name: return 6;
        case FontRole::number: return 4;
        case FontRole::status: return 5;
        case FontRole::overflow: return 5;
        case FontRole::summary: return 5;
        case FontRole::summaryBold: return 7;
        case FontRole::usageHeader: return 5;
        case FontRole::usageLine: return 5;
    }
    return 5;
}

inline TextMeasure fixedTextMeasure() {
    return [](FontRole role, std::string_view s, double kerning) {
        return static_cast<double>(text::length(s)) * (fixedWidth(role) + kerning);
    };
}

}  // namespace pirok::testing
