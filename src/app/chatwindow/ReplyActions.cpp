/*
 * Supplies the fonts, inline style and link callback that a reply's views share.
 */
#include "app/chatwindow/ReplyActions.h"

#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"

namespace pirok {

QFont replyType::heading(int level) {
    namespace type = chatMeasures::type;
    const double size = level == 1 ? type::heading1 : level == 2 ? type::heading2 : type::message;
    return chatStyle::font(size, QFont::DemiBold);
}

QFont replyType::shaped(QFont font, bool plain) {
    // PreferNoShaping skips only optional shaping; scripts that require it are still shaped.
    if (plain) font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

markdownInline::Style replyType::inlineStyle(const QFont& font, const QColor& colour, bool plain) {
    return markdownInline::Style::reply(shaped(font, plain), colour);
}

std::function<void(const QString&)> replyType::linkHandler(const SharedReplyActions& actions) {
    // The captured shared pointer keeps the actions alive as long as the handler; without actions
    // or an openLink callback, a click does nothing.
    return [actions](const QString& href) {
        if (actions && actions->openLink) actions->openLink(QUrl(href, QUrl::TolerantMode));
    };
}

}  // namespace pirok
