#pragma once
// The detail card's texts, colours and measures: the title of a phase, the button of a host,
// the name of a chat's folder, the footer of elapsed time, tool count and host, the header's
// parts, and the lengths and colours the application paints with. Everything comes from the
// published SessionDetail; the card keeps no state of its own. Texts come from the catalogue in
// the given language; the title's first character is upper-cased by the language's own rules,
// through the function the application hands in.
#include "core/base/Colour.h"
#include "core/base/Date.h"
#include "core/detail/DetailModel.h"
#include "core/shell/Catalog.h"
#include "core/text/TextMeasure.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

// A font of the card: the system font at a size and weight, or its monospaced design; digits of
// equal width where the text counts time.
struct CardFont {
    using Weight = FontSpec::Weight;  // the bar's weights
    double size = 11;                 // points
    Weight weight = Weight::regular;
    bool monospaced = false;
    bool equalDigits = false;
    constexpr bool operator==(const CardFont&) const = default;
};

struct DetailCard {
    // Upper-cases a text by the rules of the language (a locale identifier).
    using UpperCase = std::function<std::string(std::string_view text, std::string_view language)>;

    // The card.
    static constexpr double width = 260;
    static constexpr double maxHeight = 200;
    static constexpr double padding = 14;
    static constexpr double spacing = 8;  // between header, status, body, footer and button
    static constexpr double cornerRadius = 14;
    static constexpr double borderWidth = 1;
    static constexpr Colour border = Colour::white(0.1);
    static constexpr Colour shadow = Colour::black(0.3);
    static constexpr double shadowRadius = 8;
    static constexpr double shadowOffsetY = 2;  // downwards

    // The header row.
    static constexpr double headerSpacing = 7;
    static constexpr double faceMarkSide = 13;
    static constexpr double glyphSide = 14;
    static constexpr double headerMinGap = 8;  // the spacer before the machine and kind labels
    static constexpr double machineKerning = 0.8;
    static constexpr std::string_view machineSeparator = "\u00B7";

    // The status row.
    static constexpr double statusSpacing = 6;
    static constexpr double dotSide = 7;
    static constexpr double dimmedOpacity = 0.6;

    // The body.
    static constexpr int replyMaxLines = 4;
    static constexpr double replyOpacity = 0.85;
    static constexpr double toolSpacing = 4;
    static constexpr double subjectPaddingX = 8;
    static constexpr double subjectPaddingY = 6;
    static constexpr double subjectCornerRadius = 6;
    static constexpr Colour subjectFill = Colour::white(0.08);

    // The button.
    static constexpr double buttonHeight = 28;
    static constexpr double buttonTopPadding = 2;
    static constexpr double buttonCornerRadius = 8;
    static constexpr Colour buttonFill = Colour::white();
    static constexpr Colour buttonFillDisabled = Colour::white(0.08);
    static constexpr Colour buttonText = Colour::black();

    // The card's fonts.
    using Font = CardFont;
    static constexpr Font nameFont{13, Font::Weight::semibold};
    static constexpr Font sourceFont{10, Font::Weight::medium};
    static constexpr Font titleFont{13, Font::Weight::semibold};
    static constexpr Font labelFont{10, Font::Weight::medium};
    static constexpr Font subjectFont{11, Font::Weight::regular, true};
    static constexpr Font replyFont{11, Font::Weight::regular};
    static constexpr Font footerFont{10, Font::Weight::regular, false, true};
    static constexpr Font buttonFont{12, Font::Weight::semibold};

    struct ButtonState {
        std::string text;
        bool enabled = false;
        bool operator==(const ButtonState&) const = default;
    };

    // The header row's parts.
    struct Header {
        enum class Mark { none, face, glyph };
        Mark mark = Mark::none;
        std::optional<AgentSource> glyph;    // the agent whose mark is drawn
        std::string label;                   // the session's name
        std::optional<std::string> machine;  // upper-cased, for a remote session
        bool separator = false;              // "·" between the machine and the kind label
        std::optional<std::string> kind;     // "card.task" for a chat, else the agent's name
        bool operator==(const Header&) const = default;
    };
    static Header header(const SessionDetail& detail, const Catalog& catalog, std::string_view language);

    // The colour of the status dot and the title.
    static Colour phaseColour(Phase phase);
    // The status row is drawn at 0.6 while the session's machine is dimmed, else at 1.
    static double statusOpacity(const std::optional<Signal::Machine::Dim>& dim);

    // The status key's text with its first character upper-cased by the language's rules.
    static std::string title(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind, const Catalog& catalog,
                             std::string_view language, const UpperCase& upperCase);
    // The button of a host: go, closed (not enabled) or not found (not enabled).
    static ButtonState button(const SessionHost& host, const Catalog& catalog, std::string_view language);
    // The detail's button: none for a remote session, "card.return" for a chat, else the host's.
    static std::optional<ButtonState> button(const SessionDetail& detail, const Catalog& catalog,
                                             std::string_view language);

    // A chat workspace (a UUID-named folder inside a folder named "chats") gives
    // "chat.folder.workspace"; any other path is shown with the home folder written "~".
    static std::string folderName(std::string_view path, std::string_view home, const Catalog& catalog,
                                  std::string_view language);
    // The footer's last part: a chat's folder name, else the host application's name.
    static std::optional<std::string> terminal(const SessionDetail& detail, std::string_view home,
                                               const Catalog& catalog, std::string_view language);
    // Elapsed time (or the dim state and its time), the tool count and the terminal, joined by
    // " · "; none when there is no part.
    static std::optional<std::string> footer(std::optional<Date> enteredAt,
                                             const std::optional<Signal::Activity>& activity,
                                             const std::optional<std::string>& terminal,
                                             const std::optional<Signal::Machine::Dim>& dim, Date now,
                                             const Catalog& catalog, std::string_view language);
};

}  // namespace pirok
