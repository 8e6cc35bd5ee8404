#pragma once
// What a permission card and the line of an answered card say, decided without a window: the
// texts in their visible form, the buttons and the look of each outcome.
//
// Commands, subjects, tools, rules and folders on a card are shown with the characters that
// could disguise them made visible: C0 controls except line feed and tab, DEL and the C1
// controls as \xNN, and the zero-width and bidirectional formatting characters (U+200B–200F,
// U+202A–202E, U+2060–2064, U+2066–2069, U+FEFF) as \u{NNNN}. A line feed still breaks the line;
// a byte that begins no character shows as U+FFFD.
#include "core/chat/ChatSession.h"
#include "core/chatwindow/ChatPalette.h"
#include "core/endpoint/PermissionHook.h"
#include "core/model/Action.h"

#include <string>
#include <string_view>
#include <vector>

namespace pirok {

struct PermissionCardText {
    using Outcome = ChatSession::PermissionCard::Outcome;

    static std::string visible(std::string_view text);
    // Each rule's text, visible, joined with two spaces.
    static std::string rules(const std::vector<PermissionHook::Rule>& rules);
    // A folder with the home folder written "~", visible.
    static std::string folder(std::string_view path, std::string_view home);

    struct Button {
        std::string_view key;
        bool primary = false;
        Action::Decision decision = Action::Decision::deny;
        bool operator==(const Button&) const = default;
    };
    // Allow, deny and, when the card offers it, the "always" button: "access" with folders.
    static std::vector<Button> buttons(const ChatSession::PermissionCard& card);

    struct Answered {
        std::string_view symbol;  // a glyph name
        ChatColour symbolColour;
        std::string_view key;
        ChatColour textColour;
        bool operator==(const Answered&) const = default;
    };
    static Answered answered(Outcome outcome);
};

}  // namespace pirok
