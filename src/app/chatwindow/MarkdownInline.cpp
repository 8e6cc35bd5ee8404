#include "app/chatwindow/MarkdownInline.h"

#include "app/chatwindow/ChatMeasures.h"
#include "app/chatwindow/ChatStyle.h"
#include "app/widgets/QtText.h"
#include "app/widgets/TextView.h"
#include "core/chatwindow/ChatPalette.h"
#include "core/chatwindow/HTMLEntities.h"

#include <md4c.h>

#include <QTextCharFormat>

#include <algorithm>

namespace pirok::markdownInline {

Style Style::reply(const QFont& font, const QColor& colour) {
    Style style{font,
                colour,
                chatStyle::colour(ChatPalette::link),
                chatStyle::mono(chatMeasures::type::body),
                chatStyle::colour(ChatPalette::inlineCode),
                chatStyle::colour(ChatPalette::inlineCodeGround),
                {}};
    style.base = style.baseFormat();
    return style;
}

QTextCharFormat Style::baseFormat() const {
    if (base.propertyCount() > 0) return base;
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    return format;
}

namespace {

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs from p to the line's end.
bool restIsBlank(std::string_view line, std::size_t p) {
    for (; p < line.size(); ++p) {
        if (!isBlankByte(line[p])) return false;
    }
    return true;
}

// Three or more of `mark` with nothing but spaces and tabs between and after them.
bool isBreak(std::string_view line, std::size_t p, char mark) {
    int count = 0;
    for (; p < line.size(); ++p) {
        if (line[p] == mark) {
            ++count;
        } else if (!isBlankByte(line[p])) {
            return false;
        }
    }
    return count >= 3;
}

// A run of `mark` followed by nothing but spaces and tabs: a setext underline.
bool isUnderline(std::string_view line, std::size_t p, char mark) {
    while (p < line.size() && line[p] == mark) ++p;
    return restIsBlank(line, p);
}

// "[label]:" at p: a link reference definition as md4c would read it.
bool isDefinition(std::string_view line, std::size_t p) {
    std::size_t q = p + 1;
    bool any = false;
    for (; q < line.size() && q - p <= 1000; ++q) {
        const char c = line[q];
        if (c == '\\' && q + 1 < line.size()) {
            ++q;
            any = true;
        } else if (c == '[') {
            return false;
        } else if (c == ']') {
            return any && q + 1 < line.size() && line[q + 1] == ':';
        } else if (!isBlankByte(c)) {
            any = true;
        }
    }
    return false;
}

// Where in the line a backslash keeps md4c from opening a block; npos when none is needed.
std::size_t escapeAt(std::string_view line) {
    std::size_t p = 0;
    while (p < line.size() && isBlankByte(line[p])) ++p;
    if (p >= line.size()) return std::string_view::npos;
    const char c = line[p];
    const auto endsMarker = [&](std::size_t after) { return after >= line.size() || isBlankByte(line[after]); };
    switch (c) {
        case '#': {
            std::size_t n = 0;
            while (p + n < line.size() && line[p + n] == '#') ++n;
            return n <= 6 && endsMarker(p + n) ? p : std::string_view::npos;
        }
        case '>': return p;
        case '+': return endsMarker(p + 1) ? p : std::string_view::npos;
        case '-':
        case '*':
            if (endsMarker(p + 1) || isBreak(line, p, c) || (c == '-' && isUnderline(line, p, c))) return p;
            return std::string_view::npos;
        case '_': return isBreak(line, p, c) ? p : std::string_view::npos;
        case '=': return isUnderline(line, p, c) ? p : std::string_view::npos;
        case '`':
        case '~': {
            std::size_t n = 0;
            while (p + n < line.size() && line[p + n] == c) ++n;
            if (n < 3) return std::string_view::npos;
            if (c == '`' && line.substr(p + n).find('`') != std::string_view::npos) return std::string_view::npos;
            return p;
        }
        case '[': return isDefinition(line, p) ? p : std::string_view::npos;
        default: break;
    }
    if (c >= '0' && c <= '9') {
        std::size_t n = 0;
        while (p + n < line.size() && line[p + n] >= '0' && line[p + n] <= '9') ++n;
        if (n <= 9 && p + n < line.size() && (line[p + n] == '.' || line[p + n] == ')') && endsMarker(p + n + 1)) {
            return p + n;  // before the delimiter: a backslash before a digit would stay
        }
    }
    return std::string_view::npos;
}

}  // namespace

Escaped escapeBlockStarts(std::string_view text) {
    Escaped out;
    out.text.reserve(text.size() + 16);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t at = escapeAt(line);
        if (at == std::string_view::npos) {
            out.text += line;
        } else {
            out.text += line.substr(0, at);
            out.inserted.push_back(out.text.size());
            out.text += '\\';
            out.text += line.substr(at);
        }
        if (end >= text.size()) break;
        out.text += '\n';
        start = end + 1;
    }
    return out;
}

namespace {

class Builder {
public:
    Builder(QTextCursor& cursor, const Style& style, const Escaped& escaped)
        : cursor_(cursor), style_(style), escaped_(escaped) {
        formats_.push_back(style.baseFormat());
    }

    void finish() { flush(); }

    int enterBlock(MD_BLOCKTYPE type) {
        // A block's text holds one block; should md4c still see more, they follow on new lines.
        if (type != MD_BLOCK_DOC && type != MD_BLOCK_QUOTE && type != MD_BLOCK_UL && type != MD_BLOCK_OL) {
            if (content_) pending_ += QChar::LineSeparator;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, const void* detail) {
        QTextCharFormat f = formats_.back();
        switch (type) {
            case MD_SPAN_EM: f.setFontItalic(true); break;
            case MD_SPAN_STRONG: f.setFontWeight(QFont::Bold); break;
            case MD_SPAN_A: {
                const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
                f.setAnchor(true);
                f.setAnchorHref(attribute(a->href));
                f.setForeground(style_.link);
                break;
            }
            case MD_SPAN_CODE:
                f.setFontFamilies(style_.code.families());
                f.setFontPointSize(style_.code.pointSizeF());
                f.setFontWeight(style_.code.weight());
                f.setFontItalic(false);
                f.setFontFixedPitch(true);
                f.setForeground(style_.codeColour);
                f.setBackground(style_.codeGround);
                break;
            case MD_SPAN_DEL: f.setFontStrikeOut(true); break;
            default:  // images show their alt text as it stands; nothing else is switched on
                break;
        }
        push(f);
        return 0;
    }

    int leaveSpan() {
        flush();
        if (formats_.size() > 1) formats_.pop_back();
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size) {
        content_ = true;
        switch (type) {
            case MD_TEXT_NULLCHAR: pending_ += QChar::ReplacementCharacter; break;
            case MD_TEXT_BR:
            case MD_TEXT_SOFTBR: pending_ += QChar::LineSeparator; break;
            case MD_TEXT_ENTITY: {
                const std::string_view raw(data, size);
                const std::optional<std::string> decoded = htmlEntities::decode(raw);
                pending_ += qString(decoded ? std::string_view(*decoded) : raw);
                break;
            }
            case MD_TEXT_CODE: pending_ += qString(withoutInserted(data, size)); break;
            default: pending_ += qString(std::string_view(data, size)); break;
        }
        return 0;
    }

private:
    void flush() {
        if (pending_.isEmpty()) return;
        cursor_.insertText(TextView::breakable(std::move(pending_)), formats_.back());
        pending_.clear();
    }

    void push(const QTextCharFormat& f) {
        flush();
        formats_.push_back(f);
    }

    // A code span's text without the backslashes put in before md4c read it.
    std::string withoutInserted(const MD_CHAR* data, MD_SIZE size) const {
        const char* base = escaped_.text.data();
        std::string out(data, size);
        if (data < base || data >= base + escaped_.text.size()) return out;  // md4c's own text
        const std::size_t begin = static_cast<std::size_t>(data - base);
        auto first = std::lower_bound(escaped_.inserted.begin(), escaped_.inserted.end(), begin);
        std::size_t removed = 0;
        for (auto it = first; it != escaped_.inserted.end() && *it < begin + size; ++it) {
            out.erase(*it - begin - removed, 1);
            ++removed;
        }
        return out;
    }

    QString attribute(const MD_ATTRIBUTE& a) const {
        QString out;
        for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
            const std::string_view piece(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
            if (a.substr_types[i] == MD_TEXT_ENTITY) {
                const std::optional<std::string> decoded = htmlEntities::decode(piece);
                out += qString(decoded ? std::string_view(*decoded) : piece);
            } else if (a.substr_types[i] == MD_TEXT_NULLCHAR) {
                out += QChar::ReplacementCharacter;
            } else {
                out += qString(piece);
            }
        }
        return out;
    }

    QTextCursor& cursor_;
    const Style& style_;
    const Escaped& escaped_;
    std::vector<QTextCharFormat> formats_;
    QString pending_;
    bool content_ = false;
};

constexpr unsigned flags = MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_STRIKETHROUGH |
                           MD_FLAG_PERMISSIVEAUTOLINKS;

}  // namespace

namespace {

// A byte that may open a span, a reference, an autolink or a line break.
bool opensMarkup(char c) {
    switch (c) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '~':
        case '[':
        case ']':
        case '<':
        case '>':
        case '&':
        case '!':
        case ':':
        case '@':
        case '\n':
        case '\r':
        case '\t':
        case '\0': return true;
        default: return false;
    }
}

// "www." with its letters in either case. Looked for a byte at a time: a search for either of
// two bytes calls memchr once for every byte it passes.
bool hasWwwDot(std::string_view text) {
    for (std::size_t p = 0; p + 4 <= text.size(); ++p) {
        if ((text[p] | 0x20) == 'w' && (text[p + 1] | 0x20) == 'w' && (text[p + 2] | 0x20) == 'w' &&
            text[p + 3] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

// Text md4c would hand back as it stands, in the base format: no character that may open a span,
// a reference, an autolink or a line break, and no spaces at either end (md4c drops them). Short
// cells and labels are often like this; they need no parse.
bool isPlain(std::string_view text) {
    if (text.empty() || isBlankByte(text.front()) || isBlankByte(text.back())) return false;
    return std::none_of(text.begin(), text.end(), opensMarkup) && !hasWwwDot(text);
}

bool staysPlain(std::string_view plain, std::string_view more) {
    if (more.empty()) return true;
    if (isBlankByte(more.back()) || std::any_of(more.begin(), more.end(), opensMarkup)) return false;
    std::string joint(plain.substr(plain.size() - std::min<std::size_t>(plain.size(), 3)));
    joint += more;
    return !hasWwwDot(joint);
}

void append(QTextCursor& cursor, std::string_view text, const Style& style) {
    if (text.empty()) return;
    if (isPlain(text)) {
        cursor.insertText(TextView::breakable(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))),
                          style.baseFormat());
        return;
    }
    const Escaped escaped = escapeBlockStarts(text);
    const int start = cursor.position();
    Builder builder(cursor, style, escaped);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = flags;
    parser.enter_block = [](MD_BLOCKTYPE type, void*, void* user) {
        return static_cast<Builder*>(user)->enterBlock(type);
    };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* user) {
        return static_cast<Builder*>(user)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE, void*, void* user) { return static_cast<Builder*>(user)->leaveSpan(); };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
        return static_cast<Builder*>(user)->text(type, data, size);
    };
    if (md_parse(escaped.text.data(), static_cast<MD_SIZE>(escaped.text.size()), &parser, &builder) != 0) {
        // md4c gave up (it does only when out of memory): the text as it stands.
        builder.finish();
        cursor.setPosition(start, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.insertText(TextView::breakable(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))),
                          style.baseFormat());
        return;
    }
    builder.finish();
}

std::unique_ptr<QTextDocument> document(std::string_view text, const Style& style) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(style.font);
    // One edit: the document is laid out once it is whole, not after every piece.
    QTextCursor cursor(doc.get());
    cursor.beginEditBlock();
    append(cursor, text, style);
    cursor.endEditBlock();
    return doc;
}

}  // namespace pirok::markdownInline
