/*
 * Cuts a byte stream into lines at newline bytes, reads them as JSON objects and turns the kinds
 * it knows into events. feed splits the chunks and keeps an unfinished line in buffer_ between
 * calls; parse picks a handler by the "type" member, and the helpers check the shape and give
 * nothing when it does not fit. After the last chunk finish has to be called, or an unterminated
 * last line stays in the buffer. While dropping_ is set, buffer_ is empty. The counts of
 * unrecognised lines add up over the object's whole life.
 */
#include "core/chat/ChatStream.h"

#include "core/base/JsonRead.h"
#include "core/model/HookEvent.h"
#include "core/text/Text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pirok {

namespace {

using nlohmann::json;

// Kinds listed here and in quietSystem give no event and are not counted either; a word missing
// from both lists ends up in the log summary.
constexpr std::array<std::string_view, 1> quietTypes{"rate_limit_event"};
constexpr std::array<std::string_view, 6> quietSystem{"status",        "hook_started",     "hook_progress",
                                                      "hook_response", "compact_boundary", "thinking_tokens"};

bool contains(const auto& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The member when it is a string; none when it is missing or of another type.
std::optional<std::string> string(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool isString(const json& object, std::string_view key, std::string_view wanted) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
}

// A missing member reads as false, and so does one of another type, such as the string "true".
bool boolean(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The pointer leads into the parent, so it may be used only while the parent lives unchanged.
const json* object(const json& parent, std::string_view key) {
    const auto it = parent.find(key);
    if (it == parent.end() || !it->is_object()) return nullptr;
    return &*it;
}

// The content blocks of a message line: "message" an object whose "content" is an array of
// objects; no blocks otherwise.
const json* contentBlocks(const json& line) {
    const json* message = object(line, "message");
    if (!message) return nullptr;
    const auto it = message->find("content");
    if (it == message->end() || !it->is_array()) return nullptr;
    // One block that is not an object rejects the whole list, so callers can look up members in
    // each block without checking it first.
    if (!std::all_of(it->begin(), it->end(), [](const json& block) { return block.is_object(); })) return nullptr;
    return &*it;
}

bool isBlankLine(std::string_view line) {
    for (char c : line) {
        // A carriage return counts as blank because lines are cut at the newline byte alone: an
        // empty line ending in CR LF arrives here as "\r".
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// The end of the line that starts at `from`, and the length of the break there: LF, VT, FF,
// CR, CR LF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR. The text is valid UTF-8 (it came
// out of a JSON string), so the multi-byte breaks can be found byte by byte.
std::pair<std::size_t, std::size_t> lineEnd(std::string_view s, std::size_t from) {
    // A break size of 0 means the text ended without a break, which is how firstLine knows to
    // stop. For "a\r\nb" from 0 the result is {1, 2}, so the next line starts at 3.
    for (std::size_t i = from; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\v' || c == '\f') return {i, 1};
        if (c == '\r') return {i, i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1};
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return {i, 2};
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            const auto third = static_cast<unsigned char>(s[i + 2]);
            if (third == 0xA8 || third == 0xA9) return {i, 3};
        }
    }
    return {s.size(), 0};
}

// A call needs both id and name; the subject stays empty when "input" is missing or not an object.
std::optional<ChatStream::ToolCall> toolCall(const json& block) {
    auto id = string(block, "id");
    auto name = string(block, "name");
    if (!id || !name) return std::nullopt;
    ChatStream::ToolCall call{std::move(*id), std::move(*name), std::nullopt};
    if (const json* input = object(block, "input")) call.subject = HookEvent::subject(*input);
    return call;
}

std::optional<ChatStream::Event> assistant(const json& line) {
    const json* blocks = contentBlocks(line);
    if (!blocks) return std::nullopt;
    ChatStream::Event::Assistant message;
    std::string text;
    bool hasText = false;
    for (const auto& block : *blocks) {
        if (isString(block, "type", "text")) {
            const auto it = block.find("text");
            if (it == block.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
            // Text blocks are joined by a blank line. Empty ones are skipped before this point, so
            // "a", "" and "b" give "a\n\nb" with no extra gap.
            if (hasText) text += "\n\n";
            text += it->get_ref<const std::string&>();
            hasText = true;
        } else if (isString(block, "type", "tool_use")) {
            // A tool block without id or name is left out, while the rest of the message is kept.
            if (auto call = toolCall(block)) message.tools.push_back(std::move(*call));
        }
    }
    if (!hasText && message.tools.empty()) return std::nullopt;
    if (hasText) message.text = std::move(text);
    return ChatStream::Event{std::move(message)};
}

std::optional<ChatStream::Event> toolResult(const json& line) {
    const json* blocks = contentBlocks(line);
    if (!blocks) return std::nullopt;
    // The first tool_result block decides: it becomes the one event of this line, and if it has no
    // string id the line gives nothing, whatever follows it.
    for (const auto& block : *blocks) {
        if (!isString(block, "type", "tool_result")) continue;
        auto id = string(block, "tool_use_id");
        if (!id) return std::nullopt;
        const auto content = block.find("content");
        return ChatStream::Event{
            ChatStream::Event::ToolResult{std::move(*id), boolean(block, "is_error"),
                                          ChatStream::firstLine(content == block.end() ? nullptr : &*content)}};
    }
    return std::nullopt;
}

std::optional<ChatStream::Event> textDelta(const json& line) {
    const json* event = object(line, "event");
    // Of the stream events only text deltas pass; the others end here without being counted.
    if (!event || !isString(*event, "type", "content_block_delta")) return std::nullopt;
    const json* delta = object(*event, "delta");
    if (!delta || !isString(*delta, "type", "text_delta")) return std::nullopt;
    auto text = string(*delta, "text");
    if (!text) return std::nullopt;
    return ChatStream::Event{ChatStream::Event::TextDelta{std::move(*text)}};
}

}  // namespace

std::vector<ChatStream::Event> ChatStream::feed(std::string_view chunk) {
    std::vector<Event> events;
    const char* const data = chunk.data();
    std::size_t start = 0;
    const auto nextNewline = [&](std::size_t from) -> std::size_t {
        // The search start equals the chunk size when the last newline was its final byte, or when
        // the chunk is empty; memchr is not called then.
        if (from >= chunk.size()) return std::string_view::npos;
        const void* found = std::memchr(data + from, '\n', chunk.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : std::string_view::npos;
    };

    if (dropping_) {
        const auto end = nextNewline(0);
        if (end == std::string_view::npos) return events;
        dropping_ = false;
        start = end + 1;
    } else if (!buffer_.empty()) {
        const auto end = nextNewline(0);
        if (end == std::string_view::npos) {
            // Checked before appending, so the buffer never grows past the limit. A line of
            // exactly limit_ bytes is kept: with a limit of 10 and 6 bytes held, 4 more fit and 5
            // drop the line.
            if (buffer_.size() + chunk.size() > limit_) {
                drop();
            } else {
                buffer_.append(chunk);
            }
            return events;
        }
        if (buffer_.size() + end > limit_) {
            drop();
            // drop() sets the flag to skip up to the next newline, but that newline is already
            // found at `end`; left set, the flag would swallow the start of the next chunk.
            dropping_ = false;
        } else {
            buffer_.append(chunk.substr(0, end));
            parseInto(events, buffer_);
            // Cleared only after parsing, since the line is passed as a view of this buffer.
            buffer_.clear();
        }
        start = end + 1;
    }

    // Whole lines inside the chunk are parsed where they lie.
    for (auto end = nextNewline(start); end != std::string_view::npos; end = nextNewline(start)) {
        if (end - start > limit_) {
            // The line's end is already here, so it is only counted; drop() would start skipping
            // bytes of a later line.
            count(unparsable);
        } else {
            parseInto(events, chunk.substr(start, end - start));
        }
        start = end + 1;
    }
    if (start < chunk.size()) {
        if (chunk.size() - start > limit_) {
            drop();
        } else {
            // The buffer is empty at this point on every path, so the unfinished tail replaces
            // nothing.
            buffer_.assign(chunk.substr(start));
        }
    }
    return events;
}

std::vector<ChatStream::Event> ChatStream::finish() {
    std::vector<Event> events;
    // An empty buffer reads as a blank line, which gives no event and no count.
    parseInto(events, buffer_);  // empty while a dropped line was being skipped
    dropping_ = false;
    buffer_.clear();
    return events;
}

void ChatStream::drop() {
    count(unparsable);
    buffer_.clear();
    // Clearing alone would keep the capacity, which can be close to the limit.
    buffer_.shrink_to_fit();
    dropping_ = true;
}

void ChatStream::parseInto(std::vector<Event>& events, std::string_view line) {
    if (auto event = parse(line)) events.push_back(std::move(*event));
}

std::optional<ChatStream::Event> ChatStream::parse(std::string_view line) {
    if (isBlankLine(line)) return std::nullopt;
    auto parsed = jsontext::parseJson(line);
    // A string cut inside a surrogate pair leaves half of it escaped; that half reads as U+FFFD
    // rather than costing the whole line. Only a line that does not read is looked at again.
    if (!parsed) {
        if (const auto mended = jsontext::replacingLoneSurrogates(line)) parsed = jsontext::parseJson(*mended);
    }
    // Text that failed to parse becomes a JSON null here, so the object check below covers both
    // failed reads and valid JSON of another type, such as an array.
    const json document = std::move(parsed).value_or(json());
    if (!document.is_object()) {
        count(unparsable);
        return std::nullopt;
    }
    const auto typeMember = document.find("type");
    if (typeMember == document.end() || !typeMember->is_string()) {
        count(unparsable);
        return std::nullopt;
    }
    const std::string& type = typeMember->get_ref<const std::string&>();

    if (type == "system") {
        const std::string subtype = string(document, "subtype").value_or("");
        if (subtype == "init") {
            auto session = string(document, "session_id");
            // An init line is useful only for its session id; without one it is counted instead of
            // starting a session with an empty id.
            if (session && !session->empty()) return Event{Event::Started{std::move(*session)}};
            count("system/init");
            return std::nullopt;
        }
        if (subtype == "permission_denied") {
            // A denial is reported even when some of its members are missing; those stay empty
            // optionals.
            return Event{Denial{string(document, "tool_name"), string(document, "tool_use_id"),
                                string(document, "decision_reason_type"), string(document, "message")}};
        }
        if (!contains(quietSystem, subtype)) count("system/" + subtype);
        return std::nullopt;
    }
    // These handlers count nothing: a line of a known type whose content does not fit is passed
    // over silently.
    if (type == "stream_event") return textDelta(document);
    if (type == "assistant") return assistant(document);
    if (type == "user") return toolResult(document);
    if (type == "result") {
        Result result{string(document, "subtype").value_or(""), boolean(document, "is_error"),
                      string(document, "result")};
        if (result.text && result.text->empty()) result.text.reset();
        return Event{std::move(result)};
    }
    if (!contains(quietTypes, type)) count(type);
    return std::nullopt;
}

std::string ChatStream::unrecognizedSummary() const {
    std::string out = "[";
    bool first = true;
    for (const auto& [key, n] : unrecognized_) {
        if (!first) out += ", ";
        first = false;
        // Dumping the key as JSON quotes and escapes it, so a key taken from the input cannot
        // break the log line. Invalid UTF-8 is replaced, where the default handler would throw.
        // The map keeps the keys sorted.
        out += nlohmann::json(key).dump(-1, ' ', false, json::error_handler_t::replace);
        out += ": " + std::to_string(n);
    }
    out += "]";
    return out;
}

std::optional<std::string> ChatStream::firstLine(const json* content) {
    if (!content) return std::nullopt;
    std::string joined;
    // Points either at the string inside `content` or at `joined`, so a plain text is not copied.
    const std::string* text = nullptr;
    if (content->is_string()) {
        text = &content->get_ref<const std::string&>();
    } else if (content->is_array()) {
        bool first = true;
        for (const auto& block : *content) {
            if (!block.is_object()) return std::nullopt;
            if (!isString(block, "type", "text")) continue;
            const auto it = block.find("text");
            if (it == block.end() || !it->is_string()) continue;
            // The newline keeps the end of one block and the start of the next from merging into
            // one line.
            if (!first) joined += '\n';
            joined += it->get_ref<const std::string&>();
            first = false;
        }
        text = &joined;
    } else {
        return std::nullopt;
    }

    const std::string_view s = *text;
    // Walks line by line until one has text left after trimming. For "\n  ok\r\nrest" the first
    // line is empty, the second spans 1 to 5 and gives "ok".
    for (std::size_t from = 0;;) {
        const auto [end, breakSize] = lineEnd(s, from);
        std::string line = text::trimWhitespace(s.substr(from, end - from));
        if (!line.empty()) return text::clipped(line, outputLimit);
        if (breakSize == 0) return std::nullopt;
        from = end + breakSize;
    }
}

}  // namespace pirok
