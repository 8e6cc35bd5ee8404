#pragma once
// The standard output of one `claude` run in stream-json mode turned into chat events. Lines end
// at a newline byte and may arrive split over any number of chunks. The reader knows the small
// part of claude's vocabulary the chat shows: some kinds are passed over silently, every other
// unrecognised line is counted by its kind, for one log line when the run ends.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pirok {

class ChatStream {
public:
    // The count key of lines that are not a JSON object with a string "type", and of lines too
    // long to keep.
    static constexpr std::string_view unparsable = "(unparsable)";
    // A line longer than this many bytes is dropped as it arrives and counted as unparsable.
    static constexpr std::size_t lineLimit = 64 * 1024 * 1024;

    explicit ChatStream(std::size_t limit = lineLimit) : limit_(limit) {}
    // The first line of a tool result is cut to this many characters (a tool call's subject is
    // HookEvent::subject, cut to 200).
    static constexpr std::size_t outputLimit = 160;

    struct ToolCall {
        std::string id;
        std::string name;
        std::optional<std::string> subject;  // one line naming what the call works on
        bool operator==(const ToolCall&) const = default;
    };
    struct Denial {
        std::optional<std::string> tool;
        std::optional<std::string> toolUseID;
        std::optional<std::string> reason;
        std::optional<std::string> message;
        bool operator==(const Denial&) const = default;
    };
    struct Result {
        std::string subtype;
        bool isError = false;
        std::optional<std::string> text;  // never empty
        bool operator==(const Result&) const = default;
    };

    struct Event {
        struct Started {
            std::string sessionID;
            bool operator==(const Started&) const = default;
        };
        struct TextDelta {
            std::string text;
            bool operator==(const TextDelta&) const = default;
        };
        struct Assistant {
            std::optional<std::string> text;
            std::vector<ToolCall> tools;
            bool operator==(const Assistant&) const = default;
        };
        struct ToolResult {
            std::string id;
            bool isError = false;
            std::optional<std::string> output;
            bool operator==(const ToolResult&) const = default;
        };
        // Cases in order: started, textDelta, assistant, toolResult, result, permissionDenied.
        std::variant<Started, TextDelta, Assistant, ToolResult, Result, Denial> value;
        bool operator==(const Event&) const = default;
    };

    // Appends a chunk; the events of every line it completed, in line order. The line end is
    // looked for only in the new bytes, so a line's cost grows linearly with its length.
    std::vector<Event> feed(std::string_view chunk);
    // The unterminated rest as a last line; the buffer is empty afterwards.
    std::vector<Event> finish();
    // One line without its newline byte; counts what it does not recognise.
    std::optional<Event> parse(std::string_view line);

    // Lines not recognised, by their "type", "system/" + subtype, or `unparsable`.
    const std::map<std::string, int>& unrecognized() const { return unrecognized_; }
    // The counts as one text for the log: ["(unparsable)": 1, "system/x": 2].
    std::string unrecognizedSummary() const;

    // The first non-blank line of a tool result's content (a text, or a list of text blocks),
    // trimmed and cut to `outputLimit`; none for anything else or no line.
    static std::optional<std::string> firstLine(const nlohmann::json* content);

private:
    void count(std::string_view key) { ++unrecognized_[std::string(key)]; }
    void parseInto(std::vector<Event>& events, std::string_view line);
    // Starts dropping the line being received (too long): counted now, skipped up to its end.
    void drop();

    std::size_t limit_;
    std::map<std::string, int> unrecognized_;
    std::string buffer_;     // the start of a line whose end has not arrived
    bool dropping_ = false;  // the bytes up to the next newline belong to a dropped line
};

}  // namespace pirok
