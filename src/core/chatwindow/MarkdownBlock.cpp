#include "core/chatwindow/MarkdownBlock.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace pirok {

namespace markdown {

bool Paragraph::operator==(const Paragraph&) const = default;
bool Heading::operator==(const Heading&) const = default;
bool List::operator==(const List&) const = default;
bool Code::operator==(const Code&) const = default;
bool Quote::operator==(const Quote&) const = default;
bool Table::operator==(const Table&) const = default;
bool Rule::operator==(const Rule&) const = default;

}  // namespace markdown

bool MarkdownBlock::operator==(const MarkdownBlock&) const = default;

MarkdownBlock MarkdownBlock::paragraph(std::string text) { return {Paragraph{std::move(text)}}; }
MarkdownBlock MarkdownBlock::heading(int level, std::string text) { return {Heading{level, std::move(text)}}; }
MarkdownBlock MarkdownBlock::list(bool ordered, int start, std::vector<std::vector<MarkdownBlock>> items) {
    return {List{ordered, start, std::move(items)}};
}
MarkdownBlock MarkdownBlock::code(std::optional<std::string> language, std::string text, bool closed) {
    return {Code{std::move(language), std::move(text), closed}};
}
MarkdownBlock MarkdownBlock::quote(std::vector<MarkdownBlock> blocks) { return {Quote{std::move(blocks)}}; }
MarkdownBlock MarkdownBlock::table(std::vector<std::string> header, std::vector<Alignment> alignments,
                                   std::vector<std::vector<std::string>> rows) {
    return {Table{std::move(header), std::move(alignments), std::move(rows)}};
}
MarkdownBlock MarkdownBlock::rule() { return {Rule{}}; }

namespace {

// A line, or a part of one, as byte offsets into the parser's text. Every part the parser
// takes (a quote's content, a list item's line, a trimmed line) is a piece of an input line
// that begins and ends on character boundaries, so no line is ever copied until a block's
// text is made.
struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool empty() const { return begin >= end; }
};
using Lines = std::vector<Line>;

struct ListMarker {
    std::size_t indent = 0;
    bool ordered = false;
    int number = 1;
    std::size_t contentIndent = 0;
    Line content;
};

struct Fence {
    std::size_t indent = 0;
    char mark = '`';
    std::size_t length = 0;
    std::optional<std::string> language;
};

bool isSpaceOrTabByte(char c) { return c == ' ' || c == '\t'; }

// What the end of a line holds: from where on it is only spaces, tabs and one rule mark.
struct RuleTail {
    std::size_t from = 0;
    char mark = 0;  // none: the end holds no mark
};

class Parser {
public:
    explicit Parser(std::string_view input) {
        // The input is read where it is unless a "\r" stands before a "\n" in it: then a copy
        // without those, made a run at a time.
        const auto crlf = [](std::string_view s, std::size_t from) {
            for (std::size_t cr = s.find('\r', from); cr != std::string_view::npos; cr = s.find('\r', cr + 1)) {
                if (cr + 1 < s.size() && s[cr + 1] == '\n') return cr;
            }
            return std::string_view::npos;
        };
        if (crlf(input, 0) == std::string_view::npos) {
            text_ = input;
            findBoundaries();
            return;
        }
        owned_.reserve(input.size());
        for (std::size_t i = 0; i < input.size();) {
            const void* found = std::memchr(input.data() + i, '\r', input.size() - i);
            const std::size_t cr = found ? static_cast<std::size_t>(static_cast<const char*>(found) - input.data())
                                         : input.size();
            owned_.append(input.substr(i, cr - i));
            if (cr == input.size()) break;
            if (cr + 1 < input.size() && input[cr + 1] == '\n') {
                dropped_.push_back(owned_.size());
            } else {
                owned_ += '\r';
            }
            i = cr + 1;
        }
        text_ = owned_;
        findBoundaries();
    }

    // Where each top-level block's first line begins in the input, once run.
    mutable std::vector<std::size_t> starts;

    std::vector<MarkdownBlock> run() {
        Lines lines;
        std::size_t start = 0;
        for (;;) {
            const void* found = std::memchr(text_.data() + start, '\n', text_.size() - start);
            if (!found) break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
            lines.push_back({start, at});
            start = at + 1;
        }
        lines.push_back({start, text_.size()});
        return blocks(lines, 0);
    }

private:
    std::string owned_;                 // the input without the "\r" of its "\r\n", when it has any
    std::string_view text_;             // what is read: the input, or that copy
    std::vector<std::size_t> dropped_;  // where a "\r" before "\n" was left out, in text_
    bool ascii_ = true;
    std::vector<std::uint8_t> starts_;  // 1 where a character begins; only for non-ASCII text
    mutable std::unordered_map<std::size_t, RuleTail> ruleTails_;  // by the end of a line

    // ---- characters ----

    void findBoundaries() {
        const std::size_t n = text_.size();
        ascii_ = asciiEnd(0) == n;
        if (ascii_) return;
        starts_.assign(n + 1, 0);
        starts_[n] = 1;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text_.data());
        utf8proc_int32_t previous = -1;
        utf8proc_int32_t state = 0;
        for (std::size_t pos = 0; pos < n;) {
            // Two ASCII characters never join (CR LF cannot stand in a line): a run of them after
            // an ASCII character is a run of characters of their own.
            if (previous >= 0 && previous < 0x80 && bytes[pos] < 0x80) {
                std::size_t end = asciiEnd(pos + 1);
                std::memset(starts_.data() + pos, 1, end - pos);
                state = 0;
                previous = bytes[end - 1];
                pos = end;
                continue;
            }
            utf8proc_int32_t cp = bytes[pos];
            std::size_t size = 1;
            bool valid = true;
            if (cp >= 0x80) {
                const utf8proc_ssize_t got = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(n - pos), &cp);
                if (got < 1) {
                    valid = false;  // a byte of no character: a character of its own
                    cp = -1;
                } else {
                    size = static_cast<std::size_t>(got);
                }
            }
            if (previous < 0 || !valid || cp == '\n' || previous == '\n') {
                starts_[pos] = 1;
                state = 0;
            } else if (previous < 0x80 && cp < 0x80) {
                starts_[pos] = 1;  // two ASCII characters never join (CR LF cannot stand in a line)
                state = 0;
            } else {
                starts_[pos] = utf8proc_grapheme_break_stateful(previous, cp, &state) ? 1 : 0;
            }
            previous = valid ? cp : -1;
            pos += size;
        }
    }

    // Where the run of ASCII bytes from p ends (eight at a time).
    std::size_t asciiEnd(std::size_t p) const {
        const std::size_t n = text_.size();
        for (std::uint64_t word = 0; p + 8 <= n; p += 8) {
            std::memcpy(&word, text_.data() + p, 8);
            if (word & 0x8080808080808080u) break;
        }
        while (p < n && static_cast<unsigned char>(text_[p]) < 0x80) ++p;
        return p;
    }

    bool boundary(std::size_t p) const { return ascii_ || starts_[p] != 0; }

    // The end of the character that begins at p (p < e).
    std::size_t next(std::size_t p, std::size_t e) const {
        if (ascii_) return p + 1;
        ++p;
        while (p < e && !starts_[p]) ++p;
        return p;
    }

    // The start of the last character of [b, e) (b < e).
    std::size_t lastStart(std::size_t b, std::size_t e) const {
        std::size_t q = e - 1;
        if (ascii_) return q;
        while (q > b && !starts_[q]) --q;
        return q;
    }

    // The character at p (a character start) is the ASCII character c alone.
    bool isChar(std::size_t p, std::size_t e, char c) const { return p < e && text_[p] == c && boundary(p + 1); }
    bool isSpaceOrTab(std::size_t p, std::size_t e) const {
        return p < e && isSpaceOrTabByte(text_[p]) && boundary(p + 1);
    }
    bool isDigit(std::size_t p, std::size_t e) const {
        return p < e && text_[p] >= '0' && text_[p] <= '9' && boundary(p + 1);
    }

    // The character [p, q) is a tab or a single space separator (Zs).
    bool isWhitespace(std::size_t p, std::size_t q) const {
        const unsigned char first = static_cast<unsigned char>(text_[p]);
        if (first < 0x80) return q == p + 1 && (first == ' ' || first == '\t');
        utf8proc_int32_t cp = 0;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text_.data() + p);
        const utf8proc_ssize_t got = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(q - p), &cp);
        return got == static_cast<utf8proc_ssize_t>(q - p) && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
    }

    // The ASCII character c stands alone somewhere in the line.
    bool contains(Line line, char c) const {
        std::size_t p = line.begin;
        while (p < line.end) {
            const void* found = std::memchr(text_.data() + p, c, line.end - p);
            if (!found) return false;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
            if (boundary(at) && boundary(at + 1)) return true;
            p = at + 1;
        }
        return false;
    }

    std::string_view view(Line line) const { return text_.substr(line.begin, line.end - line.begin); }
    std::string string(Line line) const { return std::string(view(line)); }

    std::string join(const Lines& lines) const {
        std::size_t size = lines.empty() ? 0 : lines.size() - 1;
        for (const Line& l : lines) size += l.end - l.begin;
        std::string out;
        out.reserve(size);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) out += '\n';
            out += view(lines[i]);
        }
        return out;
    }

    // ---- measuring and trimming ----

    // Blank: empty, or spaces and tabs only. A space with a mark on it is not a space, and its
    // mark is no ASCII byte, so looking at bytes decides as characters would.
    bool isBlank(Line line) const {
        for (std::size_t p = line.begin; p < line.end; ++p) {
            if (!isSpaceOrTabByte(text_[p])) return false;
        }
        return true;
    }

    std::size_t indent(Line line) const {
        std::size_t column = 0;
        for (std::size_t p = line.begin; p < line.end; ++p) {
            if (isChar(p, line.end, ' ')) {
                ++column;
            } else if (isChar(p, line.end, '\t')) {
                column += 4 - column % 4;
            } else {
                break;
            }
        }
        return column;
    }

    Line strip(Line line, std::size_t columns) const {
        if (columns < 1) return line;
        std::size_t column = 0;
        std::size_t p = line.begin;
        while (column < columns && p < line.end) {
            if (isChar(p, line.end, ' ')) {
                ++column;
            } else if (isChar(p, line.end, '\t')) {
                column += 4 - column % 4;
            } else {
                break;
            }
            ++p;
        }
        return {p, line.end};
    }

    Line trimSpacesAndTabs(Line line) const {
        while (isSpaceOrTab(line.begin, line.end)) ++line.begin;
        while (line.end > line.begin && isSpaceOrTabByte(text_[line.end - 1]) && boundary(line.end - 1)) --line.end;
        return line;
    }

    Line trimWhitespace(Line line) const {
        while (line.begin < line.end) {
            const std::size_t q = next(line.begin, line.end);
            if (!isWhitespace(line.begin, q)) break;
            line.begin = q;
        }
        while (line.end > line.begin) {
            const std::size_t q = lastStart(line.begin, line.end);
            if (!isWhitespace(q, line.end)) break;
            line.end = q;
        }
        return line;
    }

    // ---- one line ----

    std::optional<Fence> fence(Line line) const {
        const std::size_t k = indent(line);
        if (k > 3) return std::nullopt;
        const Line s = strip(line, k);
        if (s.empty()) return std::nullopt;
        const char mark = text_[s.begin];
        if ((mark != '`' && mark != '~') || !isChar(s.begin, s.end, mark)) return std::nullopt;
        std::size_t p = s.begin;
        std::size_t n = 0;
        while (isChar(p, s.end, mark)) {
            ++p;
            ++n;
        }
        if (n < 3) return std::nullopt;
        const Line info = trimWhitespace({p, s.end});
        if (mark == '`' && contains(info, '`')) return std::nullopt;
        Fence f{k, mark, n, std::nullopt};
        if (!info.empty()) {
            std::size_t q = info.begin;
            while (q < info.end && !isChar(q, info.end, ' ')) q = next(q, info.end);
            f.language = string({info.begin, q});
        }
        return f;
    }

    bool closes(const Fence& f, Line line) const {
        const std::size_t k = indent(line);
        if (k > 3) return false;
        const Line s = strip(line, k);
        std::size_t p = s.begin;
        std::size_t n = 0;
        while (isChar(p, s.end, f.mark)) {
            ++p;
            ++n;
        }
        return n >= f.length && isBlank({p, s.end});
    }

    std::optional<MarkdownBlock> heading(Line line) const {
        const std::size_t k = indent(line);
        if (k > 3) return std::nullopt;
        const Line s = strip(line, k);
        std::size_t p = s.begin;
        int h = 0;
        while (isChar(p, s.end, '#')) {
            ++p;
            ++h;
        }
        if (h < 1 || h > 6) return std::nullopt;
        if (p < s.end && !isSpaceOrTab(p, s.end)) return std::nullopt;
        Line t = trimWhitespace({p, s.end});
        bool onlyHashes = true;
        for (std::size_t q = t.begin; q < t.end && onlyHashes; ++q) onlyHashes = text_[q] == '#';
        if (onlyHashes) return MarkdownBlock::heading(h, "");
        // A closing run: the last space or tab, followed by "#" alone.
        for (std::size_t q = t.end; q > t.begin;) {
            --q;
            if (isSpaceOrTabByte(text_[q]) && boundary(q) && boundary(q + 1)) {
                bool closing = q + 1 < t.end;
                for (std::size_t r = q + 1; r < t.end && closing; ++r) closing = text_[r] == '#';
                if (closing) t = trimWhitespace({t.begin, q});
                break;
            }
        }
        return MarkdownBlock::heading(h, string(t));
    }

    // Only spaces, tabs and at least three of one of "-", "*", "_" (bytes decide, as in isBlank).
    // The parts of a line that nested quotes and lists look at all end where the line ends, so
    // what the end of each line holds is found once: from where on it is only spaces, tabs and
    // one mark. A line nested sixty-four levels deep is thus not read sixty-four times.
    bool isRule(Line line) const {
        if (indent(line) > 3) return false;
        const RuleTail tail = line.end - line.begin > shortLine ? ruleTail(line.end) : scanRuleTail(line.end);
        if (tail.mark == 0 || line.begin < tail.from) return false;
        std::size_t count = 0;
        for (std::size_t p = line.begin; p < line.end && count < 3; ++p) count += text_[p] == tail.mark;
        return count >= 3;
    }

    // Short lines are read again rather than remembered.
    static constexpr std::size_t shortLine = 256;

    const RuleTail& ruleTail(std::size_t end) const {
        const auto found = ruleTails_.find(end);
        if (found != ruleTails_.end()) return found->second;
        return ruleTails_.emplace(end, scanRuleTail(end)).first->second;
    }

    RuleTail scanRuleTail(std::size_t end) const {
        RuleTail tail;
        std::size_t p = end;
        while (p > 0 && text_[p - 1] != '\n' && isSpaceOrTabByte(text_[p - 1])) --p;
        if (p > 0 && (text_[p - 1] == '-' || text_[p - 1] == '*' || text_[p - 1] == '_')) {
            tail.mark = text_[p - 1];
            while (p > 0 && (text_[p - 1] == tail.mark || isSpaceOrTabByte(text_[p - 1]))) --p;
        }
        tail.from = p;
        return tail;
    }

    std::optional<Line> quoted(Line line) const {
        const std::size_t k = indent(line);
        if (k > 3) return std::nullopt;
        const Line s = strip(line, k);
        if (!isChar(s.begin, s.end, '>')) return std::nullopt;
        std::size_t p = s.begin + 1;
        if (isChar(p, s.end, ' ')) ++p;
        return Line{p, s.end};
    }

    std::optional<ListMarker> listMarker(Line line) const {
        if (isRule(line)) return std::nullopt;
        const std::size_t k = indent(line);
        const Line s = strip(line, k);
        if (s.empty()) return std::nullopt;
        ListMarker m;
        m.indent = k;
        std::size_t p = s.begin;
        std::size_t width = 1;
        const char first = text_[p];
        if ((first == '-' || first == '*' || first == '+') && isChar(p, s.end, first)) {
            ++p;
        } else {
            std::size_t digits = 0;
            long number = 0;
            while (isDigit(p, s.end) && digits < 10) {
                number = number * 10 + (text_[p] - '0');
                ++p;
                ++digits;
            }
            if (digits < 1 || digits > 9) return std::nullopt;
            if (!isChar(p, s.end, '.') && !isChar(p, s.end, ')')) return std::nullopt;
            ++p;
            m.ordered = true;
            m.number = static_cast<int>(number);
            width = digits + 1;
        }
        const Line rest{p, s.end};
        std::size_t sp = 0;
        while (isChar(p + sp, s.end, ' ')) ++sp;
        if (!rest.empty() && sp == 0) return std::nullopt;
        const bool onlySpaces = p + sp == s.end;  // a space is one byte
        const std::size_t spacing = (rest.empty() || onlySpaces || sp >= 5) ? 1 : sp;
        m.contentIndent = k + width + spacing;
        m.content = {std::min(p + spacing, s.end), s.end};
        return m;
    }

    // Walks the cells of a table line: `sink.add(piece, white)` for each character that goes
    // into the current cell, `sink.end()` where a cell ends. "\|" is a pipe, other escapes stay,
    // a pipe inside a code span divides nothing.
    template <class Sink>
    void scanCells(Line line, Sink& sink) const {
        Line t = trimSpacesAndTabs(line);
        if (isChar(t.begin, t.end, '|')) ++t.begin;
        if (t.end > t.begin && text_[t.end - 1] == '|' && boundary(t.end - 1)) {
            const bool escapedPipe = t.end - 1 > t.begin && text_[t.end - 2] == '\\' && boundary(t.end - 2);
            if (!escapedPipe) --t.end;
        }
        bool escaped = false;
        bool inCode = false;
        for (std::size_t p = t.begin; p < t.end;) {
            const std::size_t q = next(p, t.end);
            const std::string_view c = text_.substr(p, q - p);
            if (escaped) {
                if (c == "|") {
                    sink.add(c, false);
                } else {
                    sink.add("\\", false);
                    sink.add(c, isWhitespace(p, q));
                }
                escaped = false;
            } else if (c == "\\") {
                if (q == t.end) {
                    sink.add(c, false);
                } else {
                    escaped = true;
                }
            } else if (c == "`") {
                inCode = !inCode;
                sink.add(c, false);
            } else if (c == "|" && !inCode) {
                sink.end();
            } else {
                sink.add(c, isWhitespace(p, q));
            }
            p = q;
        }
        sink.end();
    }

    // The cells of a table line, each trimmed of whitespace.
    std::vector<std::string> cells(Line line, std::size_t expected = 0) const {
        struct Builder {
            std::vector<std::string> out;
            std::string text;
            std::size_t keep = 0;  // length up to the last character that is not whitespace
            void add(std::string_view piece, bool white) {
                if (text.empty() && white) return;
                text += piece;
                if (!white) keep = text.size();
            }
            void end() {
                text.resize(keep);
                keep = 0;
                out.push_back(std::exchange(text, {}));
            }
        } builder;
        builder.out.reserve(expected);
        scanCells(line, builder);
        return std::move(builder.out);
    }

    std::size_t cellCount(Line line) const {
        struct Counter {
            std::size_t count = 0;
            void add(std::string_view, bool) {}
            void end() { ++count; }
        } counter;
        scanCells(line, counter);
        return counter.count;
    }

    std::optional<std::vector<MarkdownBlock::Alignment>> delimiter(Line line) const {
        if (!contains(line, '|')) return std::nullopt;
        // Any other ASCII character puts something into a cell that is no dash: no delimiter row.
        for (std::size_t p = line.begin; p < line.end; ++p) {
            const char c = text_[p];
            if (static_cast<unsigned char>(c) < 0x80 && c != '|' && c != '-' && c != ':' && !isSpaceOrTabByte(c)) {
                return std::nullopt;
            }
        }
        struct Classifier {
            std::vector<MarkdownBlock::Alignment> out;
            std::string text;  // the current cell, trimmed; its room is used again for every cell
            std::size_t keep = 0;
            bool valid = true;
            void add(std::string_view piece, bool white) {
                if (text.empty() && white) return;
                text += piece;
                if (!white) keep = text.size();
            }
            void end() {
                text.resize(keep);
                const std::string_view cell = text;
                const bool leading = !cell.empty() && cell.front() == ':';
                const bool trailing = !cell.empty() && cell.back() == ':';
                std::string_view rest = cell;
                if (leading) rest.remove_prefix(1);
                if (trailing && cell.size() > 1) rest.remove_suffix(1);
                if (rest.empty() || rest.find_first_not_of('-') != std::string_view::npos) valid = false;
                out.push_back(leading && trailing ? MarkdownBlock::Alignment::center
                              : trailing          ? MarkdownBlock::Alignment::trailing
                                                  : MarkdownBlock::Alignment::leading);
                text.clear();
                keep = 0;
            }
        } classifier;
        scanCells(line, classifier);
        if (!classifier.valid) return std::nullopt;
        return std::move(classifier.out);
    }

    // ---- blocks ----

    // An offset in text_ as an offset in the input.
    std::size_t inputOffset(std::size_t at) const {
        return at + static_cast<std::size_t>(std::lower_bound(dropped_.begin(), dropped_.end(), at) - dropped_.begin());
    }

    struct Found {
        MarkdownBlock block;
        std::size_t next;
    };

    std::optional<Found> table(const Lines& lines, std::size_t i) const {
        if (i + 1 >= lines.size() || !contains(lines[i], '|')) return std::nullopt;
        std::optional<std::vector<MarkdownBlock::Alignment>> alignments = delimiter(lines[i + 1]);
        if (!alignments) return std::nullopt;
        if (cellCount(lines[i]) != alignments->size()) return std::nullopt;
        std::vector<std::string> header = cells(lines[i]);
        std::vector<std::vector<std::string>> rows;
        std::size_t padding = 0;
        std::size_t j = i + 2;
        for (; j < lines.size() && !isBlank(lines[j]) && contains(lines[j], '|'); ++j) {
            std::vector<std::string> row = cells(lines[j], header.size());
            if (row.size() < header.size()) {
                padding += header.size() - row.size();
                if (padding > MarkdownBlock::tablePaddingLimit) break;
            }
            row.resize(header.size());
            rows.push_back(std::move(row));
        }
        return Found{MarkdownBlock::table(std::move(header), std::move(*alignments), std::move(rows)), j};
    }

    bool interrupts(const Lines& lines, std::size_t j, std::size_t depth) const {
        const Line line = lines[j];
        const bool nests = depth < MarkdownBlock::maxNesting;
        if (nests) {
            if (const auto m = listMarker(line); m && (!m->ordered || m->number == 1)) return true;
        }
        if (fence(line) || heading(line) || isRule(line)) return true;
        if (nests && quoted(line)) return true;
        return table(lines, j).has_value();
    }

    std::size_t code(const Lines& lines, std::size_t i, const Fence& f, std::vector<MarkdownBlock>& out) const {
        Lines content;
        bool closed = false;
        std::size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            if (closes(f, lines[j])) {
                closed = true;
                ++j;
                break;
            }
            content.push_back(strip(lines[j], f.indent));
        }
        if (!closed && !content.empty() && content.back().empty()) content.pop_back();
        out.push_back(MarkdownBlock::code(f.language, join(content), closed));
        return j;
    }

    std::size_t quote(const Lines& lines, std::size_t i, std::size_t depth, std::vector<MarkdownBlock>& out) const {
        Lines content;
        std::size_t j = i;
        for (; j < lines.size(); ++j) {
            const std::optional<Line> q = quoted(lines[j]);
            if (!q) break;
            content.push_back(*q);
        }
        out.push_back(MarkdownBlock::quote(blocks(content, depth + 1)));
        return j;
    }

    std::size_t list(const Lines& lines, std::size_t i, const ListMarker& first, std::size_t depth,
                     std::vector<MarkdownBlock>& out) const {
        std::vector<Lines> items{{first.content}};
        std::size_t currentIndent = first.indent;
        std::size_t currentContent = first.contentIndent;
        bool blankBefore = false;
        std::size_t j = i + 1;
        while (j < lines.size()) {
            const Line line = lines[j];
            if (isBlank(line)) {
                items.back().push_back({line.begin, line.begin});
                blankBefore = true;
                ++j;
                continue;
            }
            if (indent(line) >= std::min(currentIndent + 2, currentContent)) {
                items.back().push_back(strip(line, currentContent));
                blankBefore = false;
                ++j;
                continue;
            }
            if (const auto m = listMarker(line); m && m->ordered == first.ordered) {
                items.push_back({m->content});
                currentIndent = m->indent;
                currentContent = m->contentIndent;
                blankBefore = false;
                ++j;
                continue;
            }
            if (blankBefore || interrupts(lines, j, depth)) break;
            items.back().push_back(trimSpacesAndTabs(line));
            blankBefore = false;
            ++j;
        }
        std::vector<std::vector<MarkdownBlock>> parsed;
        parsed.reserve(items.size());
        for (const Lines& item : items) parsed.push_back(blocks(item, depth + 1));
        out.push_back(MarkdownBlock::list(first.ordered, first.number, std::move(parsed)));
        return j;
    }

    std::size_t paragraph(const Lines& lines, std::size_t i, std::size_t depth, std::vector<MarkdownBlock>& out) const {
        Lines taken{trimSpacesAndTabs(lines[i])};
        std::size_t j = i + 1;
        while (j < lines.size() && !isBlank(lines[j]) && !interrupts(lines, j, depth)) {
            taken.push_back(trimSpacesAndTabs(lines[j]));
            ++j;
        }
        out.push_back(MarkdownBlock::paragraph(join(taken)));
        return j;
    }

    std::vector<MarkdownBlock> blocks(const Lines& lines, std::size_t depth) const {
        std::vector<MarkdownBlock> out;
        const bool nests = depth < MarkdownBlock::maxNesting;
        std::size_t i = 0;
        while (i < lines.size()) {
            const Line line = lines[i];
            if (depth == 0 && !isBlank(line)) starts.push_back(inputOffset(line.begin));
            if (isBlank(line)) {
                ++i;
            } else if (const std::optional<Fence> f = fence(line)) {
                i = code(lines, i, *f, out);
            } else if (std::optional<MarkdownBlock> h = heading(line)) {
                out.push_back(std::move(*h));
                ++i;
            } else if (isRule(line)) {
                out.push_back(MarkdownBlock::rule());
                ++i;
            } else if (nests && quoted(line)) {
                i = quote(lines, i, depth, out);
            } else if (const std::optional<ListMarker> m = nests ? listMarker(line) : std::nullopt) {
                i = list(lines, i, *m, depth, out);
            } else if (std::optional<Found> t = table(lines, i)) {
                out.push_back(std::move(t->block));
                i = t->next;
            } else {
                i = paragraph(lines, i, depth, out);
            }
        }
        return out;
    }
};

}  // namespace

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view text) { return Parser(text).run(); }

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view text, std::vector<std::size_t>& starts) {
    Parser parser(text);
    std::vector<MarkdownBlock> out = parser.run();
    starts = std::move(parser.starts);
    return out;
}

namespace {

// Reads what `tail` has not read yet of the text's last block, which begins at `block`.
void readTail(std::string_view text, std::size_t block, MarkdownBlock::Tail& tail) {
    if (tail.block != block || tail.read < block || tail.read > text.size()) tail = {block, block};
    // The part of the last line from `from` to `to`.
    const auto readLine = [&](std::size_t from, std::size_t to) {
        if (tail.lead == std::string_view::npos) {
            while (from < to && isSpaceOrTabByte(text[from])) ++from;
            if (from < to) tail.lead = from;
        }
        if (tail.breaks == 0 && !tail.pipe && from < to) {
            tail.pipe = std::memchr(text.data() + from, '|', to - from) != nullptr;
        }
    };
    for (;;) {
        const void* found = std::memchr(text.data() + tail.read, '\n', text.size() - tail.read);
        if (!found) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        readLine(tail.read, at);
        tail.breaks = std::min<std::size_t>(tail.breaks + 1, 2);
        tail.read = at + 1;
        tail.lead = std::string_view::npos;
    }
    readLine(tail.read, text.size());
    tail.read = text.size();
}

// Whether the line above the one that begins at `line` is one that is not blank.
bool followsALine(std::string_view text, std::size_t line) {
    if (line == 0) return false;
    std::size_t p = line - 1;  // its line break
    if (p > 0 && text[p - 1] == '\r') --p;
    while (p > 0 && isSpaceOrTabByte(text[p - 1])) --p;
    return p > 0 && text[p - 1] != '\n';
}

}  // namespace

std::size_t MarkdownBlock::settled(std::string_view text, const std::vector<std::size_t>& starts, Tail& tail) {
    if (starts.size() < 2) return 0;
    readTail(text, starts.back(), tail);
    return starts.size() - (tail.breaks >= 2 ? 1 : 2);
}

std::size_t MarkdownBlock::settled(std::string_view text, const std::vector<std::size_t>& starts) {
    Tail tail;
    return settled(text, starts, tail);
}

bool MarkdownBlock::lengthens(std::string_view text, const std::vector<std::size_t>& starts, std::string_view more,
                              Tail& tail) {
    if (starts.empty() || starts.back() >= text.size() || more.empty()) return false;
    const auto endsBlank = [](std::string_view s) { return isSpaceOrTabByte(s.back()) || s.back() == '\r'; };
    if (endsBlank(text) || text.back() == '\n' || endsBlank(more)) return false;
    // (One search for each byte: a search for either would look up the pair at every byte.)
    if (more.find('\n') != std::string_view::npos || more.find('\r') != std::string_view::npos) return false;
    readTail(text, starts.back(), tail);
    if (tail.lead == std::string_view::npos) return false;
    const char c = static_cast<char>(text[tail.lead] | 0x20);
    if (c < 'a' || c > 'z') return false;
    // The block's first line: a table right above takes it as a row once it has a "|".
    if (tail.breaks == 0 && (tail.pipe || more.find('|') != std::string_view::npos)) {
        if (tail.above < 0) tail.above = followsALine(text, tail.block) ? 1 : 0;
        if (tail.above > 0) return false;
    }
    return true;
}

bool MarkdownBlock::lengthens(std::string_view text, const std::vector<std::size_t>& starts, std::string_view more) {
    Tail tail;
    return lengthens(text, starts, more, tail);
}

}  // namespace pirok
