/*
 * Equality of the three requests, with strings compared by text::equivalent instead of
 * std::string's own ==.
 */
#include "core/model/Action.h"

#include "core/text/Text.h"

#include <algorithm>

namespace pirok {

bool Action::Send::operator==(const Send& other) const {
    // The four-iterator form of std::equal also compares lengths, so a longer list never equals
    // its prefix; the order of attachments counts.
    return text::equivalent(chat, other.chat) && text::equivalent(text, other.text) &&
           std::equal(attachments.begin(), attachments.end(), other.attachments.begin(), other.attachments.end(),
                      [](const std::string& a, const std::string& b) { return text::equivalent(a, b); });
}

bool Action::Answer::operator==(const Answer& other) const {
    return text::equivalent(request, other.request) && decision == other.decision;
}

bool Action::Stop::operator==(const Stop& other) const { return text::equivalent(chat, other.chat); }

}  // namespace pirok
