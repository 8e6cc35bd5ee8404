#pragma once
// The one seam through which the core measures text: a font role, a text and a kerning (extra
// space after every character, in points) give the width of the text set on one line, in points.
// The application measures with the font of the role; the core's tests with a fixed width per
// user-perceived character.
//
// The roles and their fonts are listed here once, so that the application builds its fonts from
// the same table the measures assume. A point is one device-independent pixel.
#include <functional>
#include <string_view>

namespace pirok {

enum class FontRole {
    name,         // a row's name: 11 pt, medium
    number,       // a row's duplicate number: 8 pt, semibold
    status,       // a row's status line: 9 pt, regular, digits of equal width
    overflow,     // the closed bar's "+N": 9 pt, semibold, rounded, digits of equal width
    summary,      // the summary line: 10 pt, medium, digits of equal width
    summaryBold,  // its emphasised part: 10 pt, semibold, digits of equal width
    usageHeader,  // a usage group's header and a row's tag: 8 pt, semibold
    usageLine,    // a usage row: 9 pt, medium, digits of equal width
};

inline constexpr FontRole allFontRoles[] = {FontRole::name,        FontRole::number,   FontRole::status,
                                            FontRole::overflow,    FontRole::summary,  FontRole::summaryBold,
                                            FontRole::usageHeader, FontRole::usageLine};

struct FontSpec {
    enum class Weight { regular, medium, semibold };
    double size = 11;  // points
    Weight weight = Weight::regular;
    bool equalDigits = false;
    bool rounded = false;
    constexpr bool operator==(const FontSpec&) const = default;
};

constexpr FontSpec fontSpec(FontRole role) {
    using W = FontSpec::Weight;
    switch (role) {
        case FontRole::name: return {11, W::medium, false, false};
        case FontRole::number: return {8, W::semibold, false, false};
        case FontRole::status: return {9, W::regular, true, false};
        case FontRole::overflow: return {9, W::semibold, true, true};
        case FontRole::summary: return {10, W::medium, true, false};
        case FontRole::summaryBold: return {10, W::semibold, true, false};
        case FontRole::usageHeader: return {8, W::semibold, false, false};
        case FontRole::usageLine: return {9, W::medium, true, false};
    }
    return {};
}

// Width in points of `text` (UTF-8) set on one line in the role's font with `kerning`.
using TextMeasure = std::function<double(FontRole role, std::string_view text, double kerning)>;

}  // namespace pirok
