/*
 * Feeds raw bytes to the reader of a line-based JSON stream and checks the events it returns.
 * feed() holds bytes back until a newline completes a line, parse() turns one line into at most
 * one event, and finish() treats what is left as a last line. Lines that cannot be read or have an
 * unknown type are counted by key in unrecognized() instead of raising an error. Over-long lines
 * are dropped and counted too, without harming the next one. One test passes the events on to a
 * ChatSession to see a whole turn settle.
 */
#include "core/chat/ChatStream.h"

#include "ChatTestSupport.h"

#include <gtest/gtest.h>

using namespace pirok;
using namespace pirok::chattest;
using Event = ChatStream::Event;
using Counts = std::map<std::string, int>;
using nlohmann::json;

namespace {

Event started(std::string id) { return {Event::Started{std::move(id)}}; }

// Builds one complete line. dump() escapes newlines inside strings, so the content cannot split
// the line; it also throws on invalid UTF-8, so the case with a raw 0xff byte is written out by
// hand instead.
std::string message(const std::string& type, const json& content) {
    return json{{"type", type}, {"message", {{"role", type}, {"content", content}}}}.dump();
}

}  // namespace

TEST(ChatStream, FramesLinesAcrossChunks) {
    ChatStream stream;
    const std::string first = R"({"type":"system","subtype":"init","session_id":"abc"})";
    EXPECT_TRUE(stream.feed(first.substr(0, 10)).empty());
    // The object is complete here but gives no event yet: the newline ends a line, not the closing
    // brace.
    EXPECT_TRUE(stream.feed(first.substr(10)).empty());
    EXPECT_EQ(stream.feed("\n"), (std::vector<Event>{started("abc")}));

    // Two lines in one chunk, in order; the third waits for its newline or for finish().
    const auto events = stream.feed(R"({"type":"result","subtype":"a"})"
                                    "\n"
                                    R"({"type":"result","subtype":"b"})"
                                    "\n"
                                    R"({"type":"result","subtype":"c","is_error":true})");
    EXPECT_EQ(events, (std::vector<Event>{result("a", false, {}), result("b", false, {})}));
    // finish() supplies the missing line end. The stream stays usable afterwards, as the feed
    // further down shows.
    EXPECT_EQ(stream.finish(), (std::vector<Event>{result("c", true, {})}));
    EXPECT_TRUE(stream.finish().empty());
    EXPECT_TRUE(stream.unrecognized().empty());

    // CR LF line ends: the CR is white space to the JSON reader; a lone CR is a blank line.
    EXPECT_EQ(stream.feed("{\"type\":\"result\",\"subtype\":\"ok\"}\r\n\r\n \t\r\n\n"),
              (std::vector<Event>{result("ok", false, {})}));
    // Blank lines are skipped, not counted as unparsable.
    EXPECT_TRUE(stream.unrecognized().empty());
}

TEST(ChatStream, LinesOfEveryKind) {
    // One line and its outcome. With neither an event nor a key, the line is known and
    // deliberately quiet; a key alone means it was counted.
    struct Case {
        std::string line;
        std::optional<Event> event;
        std::optional<std::string> counted;  // the key that grows
    };
    // The expected subject is "make test -j4": the backslash at the line end joins the next line,
    // the run of spaces shrinks to one, and "second" is left out as a further line. The
    // description is not used because the command gives text.
    const json tool = {{"type", "tool_use"},
                       {"id", "t1"},
                       {"name", "Bash"},
                       {"input", {{"command", "  make test \\\n  -j4\nsecond"}, {"description", "Run tests"}}}};
    // Keys are built from what could be read: "(unparsable)" without a JSON object that has a
    // string type, "system/" plus the subtype for system lines, otherwise the type itself, even if
    // empty. A subtype that is missing or not a string leaves just "system/". An init line without
    // a usable session id is counted like an unknown one. Two objects on one line spoil it, also
    // with a NUL byte between them.
    const Case cases[] = {
        // Not JSON objects with a string type.
        {"[1,2]", {}, "(unparsable)"},
        {"null", {}, "(unparsable)"},
        {"\"text\"", {}, "(unparsable)"},
        {"garbage {", {}, "(unparsable)"},
        {"{}", {}, "(unparsable)"},
        {R"({"type":5})", {}, "(unparsable)"},
        {R"({"subtype":"init"})", {}, "(unparsable)"},
        {"{\"type\":\"result\",\"result\":\"\xff\"}", {}, "(unparsable)"},
        {R"({"type":"result"} {"type":"result"})", {}, "(unparsable)"},
        {std::string(R"({"type":"result"})") + '\0' + R"({"type":"result"})", {}, "(unparsable)"},
        // System lines.
        {R"({"type":"system","subtype":"init","session_id":"s-1","tools":[],"model":"x"})", started("s-1"), {}},
        {R"({"type":"system","subtype":"init","session_id":""})", {}, "system/init"},
        {R"({"type":"system","subtype":"init","session_id":7})", {}, "system/init"},
        {R"({"type":"system","subtype":"api_retry"})", {}, "system/api_retry"},
        {R"({"type":"system"})", {}, "system/"},
        {R"({"type":"system","subtype":3})", {}, "system/"},
        {R"({"type":"system","subtype":"status","status":"compacting"})", {}, {}},
        {R"({"type":"system","subtype":"hook_started"})", {}, {}},
        {R"({"type":"system","subtype":"hook_progress"})", {}, {}},
        {R"({"type":"system","subtype":"hook_response"})", {}, {}},
        {R"({"type":"system","subtype":"compact_boundary"})", {}, {}},
        {R"({"type":"system","subtype":"thinking_tokens"})", {}, {}},
        {R"({"type":"system","subtype":"permission_denied","tool_name":"Edit","tool_use_id":"t9",)"
         R"("decision_reason_type":"classifier","message":"no","other":1})",
         Event{ChatStream::Denial{"Edit", "t9", "classifier", "no"}},
         {}},
        {R"({"type":"system","subtype":"permission_denied","tool_name":1})",
         Event{ChatStream::Denial{{}, {}, {}, {}}},
         {}},
        // Quiet and unknown types.
        {R"({"type":"rate_limit_event","rate_limit_info":{}})", {}, {}},
        {R"({"type":"control_request"})", {}, "control_request"},
        {R"({"type":""})", {}, ""},
        // Stream events: only text deltas.
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hel"}}})",
         delta("Hel"),
         {}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
         delta(""),
         {}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta"}}})",
         {},
         {}},
        {R"({"type":"stream_event","event":{"type":"message_start","message":{}}})", {}, {}},
        {R"({"type":"stream_event","event":{"type":"message_delta","delta":{"type":"text_delta","text":"x"}}})",
         {},
         {}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":1}}})",
         {},
         {}},
        {R"({"type":"stream_event","event":"content_block_delta"})", {}, {}},
        // Assistant messages.
        {message("assistant", json::array({{{"type", "text"}, {"text", "One."}},
                                           {{"type", "thinking"}, {"thinking", "hm"}},
                                           {{"type", "text"}, {"text", ""}},
                                           {{"type", "text"}, {"text", "Two."}},
                                           tool})),
         assistant("One.\n\nTwo.", {{"t1", "Bash", "make test -j4"}}),
         {}},
        {message("assistant", json::array({{{"type", "text"}, {"text", ""}}})), {}, {}},
        {message("assistant", json::array({{{"type", "thinking"}, {"thinking", "x"}}})), {}, {}},
        {message("assistant", "plain string content"), {}, {}},
        {message("assistant", json::array({{{"type", "text"}, {"text", "x"}}, 5})), {}, {}},
        {message("assistant", json::array({{{"type", "tool_use"}, {"id", "t2"}, {"name", 4}},
                                           {{"type", "tool_use"}, {"id", "t3"}, {"name", "Read"}, {"input", "x"}}})),
         assistant({}, {{"t3", "Read", {}}}),
         {}},
        {R"({"type":"assistant","message":"hi"})", {}, {}},
        // User messages: the first tool result only.
        {message("user", "my own prompt"), {}, {}},
        {message("user", json::array({{{"type", "text"}, {"text", "x"}},
                                      {{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok\nmore"}},
                                      {{"type", "tool_result"}, {"tool_use_id", "t2"}, {"is_error", true}}})),
         toolResult("t1", false, "ok"),
         {}},
        {message("user", json::array({{{"type", "tool_result"}, {"content", "no id"}},
                                      {{"type", "tool_result"}, {"tool_use_id", "t2"}, {"content", "x"}}})),
         {},
         {}},
        {message("user", json::array({{{"type", "tool_result"}, {"tool_use_id", "t4"}, {"is_error", "yes"}}})),
         toolResult("t4", false, {}),
         {}},
        {message("user", json::array({{{"type", "tool_result"},
                                       {"tool_use_id", "t5"},
                                       {"is_error", true},
                                       {"content", json::array({{{"type", "text"}, {"text", ""}},
                                                                {{"type", "text"}, {"text", "  denied here  "}}})}}})),
         toolResult("t5", true, "denied here"),
         {}},
        // Results.
        {R"({"type":"result","subtype":"success","is_error":false,"result":"All done.","usage":{}})",
         result("success", false, "All done."),
         {}},
        {R"({"type":"result","subtype":"success","result":""})", result("success", false, {}), {}},
        {R"({"type":"result","is_error":"true","result":5})", result("", false, {}), {}},
        {R"({"type":"result","subtype":"error_max_turns","is_error":true})", result("error_max_turns", true, {}), {}},
    };
    // Odd content in a known type is passed over without a count. A content array with a
    // non-object element gives no event at all, but a tool call whose name is not a string is
    // skipped alone, so t3 survives t2. For user messages the first tool result decides: if it has
    // no id, the valid one after it is not tried.
    for (const auto& c : cases) {
        // A fresh stream for each line keeps the counts of one case out of the next.
        ChatStream stream;
        EXPECT_EQ(stream.parse(c.line), c.event) << c.line;
        EXPECT_EQ(stream.unrecognized(), (c.counted ? Counts{{*c.counted, 1}} : Counts{})) << c.line;
    }
}

TEST(ChatStream, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
    // A writer of UTF-16 strings that cuts one inside a surrogate pair escapes the half it keeps:
    // the line is plain ASCII JSON that a strict reader refuses. The half reads as U+FFFD.
    const std::string fffd = "\uFFFD";
    // The text is inserted as it stands, so the escapes reach the JSON reader as escapes and not
    // as characters.
    const auto resultLine = [](const std::string& escaped) {
        return R"({"type":"result","subtype":"success","result":")" + escaped + R"(","usage":{}})";
    };
    const std::pair<std::string, std::optional<Event>> cases[] = {
        {resultLine(R"(done \ud800 x)"), result("success", false, "done " + fffd + " x")},
        {resultLine(R"(done \uDFFF x)"), result("success", false, "done " + fffd + " x")},
        {resultLine(R"(done \ud800)"), result("success", false, "done " + fffd)},
        {resultLine(R"(\udc00\ud800)"), result("success", false, fffd + fffd)},
        {resultLine(R"(\ud800\u0041\ud800\n)"), result("success", false, fffd + "A" + fffd + "\n")},
        {resultLine(R"(\ud83d\ud83d\ude00)"), result("success", false, fffd + "\U0001F600")},
        // Pairs read as ever, with or without a lone half beside them.
        {resultLine(R"(\ud83d\ude00)"), result("success", false, "\U0001F600")},
        {resultLine(R"(\ud83d\ude00 \ude00)"), result("success", false, "\U0001F600 " + fffd)},
        // An escaped backslash before "u" is a backslash and a letter, not an escape.
        {resultLine(R"(\\ud800 \ud800)"), result("success", false, "\\ud800 " + fffd)},
        {resultLine(R"(\\\ud800)"), result("success", false, "\\" + fffd)},
        {resultLine(R"(\\\\ud800)"), result("success", false, "\\\\ud800")},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hel\ud83d"}}})",
         delta("Hel" + fffd)},
        {R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"\udc00 ok"}]}})",
         toolResult("t1", false, fffd + " ok")},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a\ud800"}]}})", assistant("a" + fffd)},
        // In a member's name as in a value.
        {R"({"type":"result","subtype":"success","x\ud800":1})", result("success", false, {})},
    };
    for (const auto& [line, event] : cases) {
        ChatStream stream;
        EXPECT_EQ(stream.parse(line), event) << line;
        EXPECT_TRUE(stream.unrecognized().empty()) << line;
    }
    // Bytes that are not UTF-8 still spoil their line, lone halves or not; so does a line that is
    // no JSON after its halves are mended.
    for (const std::string& line : std::vector<std::string>{resultLine("\xff \\ud800"), resultLine(R"(\ud800)") + "}",
                                                            std::string(R"({"a":\ud800})")}) {
        ChatStream stream;
        EXPECT_EQ(stream.parse(line), std::nullopt) << line;
        // Each such line counts once, whether it is spoiled by a raw byte, an extra brace or an
        // escape outside a string.
        EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 1}})) << line;
    }
}

TEST(ChatStream, ATurnWithLoneSurrogatesEnds) {
    ChatStream stream;
    ChatSession s = running(1);
    const std::string fffd = "\uFFFD";
    const auto events = stream.feed(
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Look \ud83d"}}})"
        "\n"
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/x"}}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"\ude00 read"}]}})"
        "\n"
        R"({"type":"result","subtype":"success","is_error":false,"result":"done \ud800 x"})"
        "\n");
    // Stops the test if a line was lost. Without the result line, for instance, the chat would
    // never leave the working phase.
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) s.apply(event, Date(2));
    // The result settles the phase on its own; ended() has not been called.
    EXPECT_EQ(s.phase(), Phase::review);
    // The last reply is taken from the result and not from the streamed text "Look".
    EXPECT_EQ(s.lastReply(), "done " + fffd + " x");
    EXPECT_EQ(s.messages()[1], ChatSession::Message::reply("Look " + fffd));
    // The tool result completes the message of the call with the same id, so it adds no message of
    // its own. The false says that the call did not fail.
    EXPECT_EQ(s.messages()[2], ChatSession::Message::tool("t1", "Read", "/x", false, fffd + " read"));
    EXPECT_TRUE(stream.unrecognized().empty());
}

TEST(ChatStream, CountsAccumulateAndPrintForTheLog) {
    ChatStream stream;
    // "x" is no JSON and "[]" is no object, so both fall under the same key. None of these lines
    // gives an event, so the return value is not needed.
    stream.feed(
        "x\n[]\n{\"type\":\"system\",\"subtype\":\"new\"}\n{\"type\":\"system\",\"subtype\":\"new\"}\n"
        "{\"type\":\"odd \\\"one\\\"\"}\n");
    EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 2}, {"system/new", 2}, {"odd \"one\"", 1}}));
    // Keys come out in sorted order, with quotes inside them escaped. The raw string needs its own
    // delimiter because the text contains a parenthesis followed by a quote, which would end a
    // plain one.
    EXPECT_EQ(stream.unrecognizedSummary(), R"x(["(unparsable)": 2, "odd \"one\"": 1, "system/new": 2])x");
    EXPECT_EQ(ChatStream().unrecognizedSummary(), "[]");
}

TEST(ChatStream, FirstLineOfAToolResult) {
    const std::string l160(160, 'a');
    // The result is the first non-blank line, trimmed and cut to 160 characters plus an ellipsis.
    // In an array, blocks without string text are skipped, but one element that is not an object
    // voids the whole array, even after a good block. With 159 letters and " b" the cut keeps the
    // space before the ellipsis. Unicode line separators end a line like a newline does.
    const std::pair<json, std::optional<std::string>> cases[] = {
        {"single", "single"},
        {"\n \t\n  second line  \nthird", "second line"},
        {"\r\nafter crlf", "after crlf"},
        {"\x0b\x0c vt ff", "vt ff"},
        {"\u0085\u2028\u2029 unicode breaks \u2028 rest", "unicode breaks"},
        {"\u00a0\u3000\n ideographic spaces are blank", "ideographic spaces are blank"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "b"}}}), "a"},
        {json::array({{{"type", "image"}}, {{"type", "text"}, {"text", 1}}, {{"type", "text"}, {"text", " b "}}}), "b"},
        {json::array({{{"type", "text"}, {"text", "a"}}, "loose"}), std::nullopt},
        {json::array(), std::nullopt},
        {42, std::nullopt},
        {json::object({{"text", "x"}}), std::nullopt},
        {l160, l160},
        {l160 + "b", l160 + "\u2026"},
        {std::string(159, 'a') + " b", std::string(159, 'a') + " \u2026"},
        {std::string(170, 'e') + "\u0301", std::string(160, 'e') + "\u2026"},
    };
    for (const auto& [content, expected] : cases) {
        EXPECT_EQ(ChatStream::firstLine(&content), expected) << content.dump();
    }
    // Content that is absent altogether can be passed as a null pointer and gives no line.
    EXPECT_EQ(ChatStream::firstLine(nullptr), std::nullopt);
}

TEST(ChatStream, ToolSubjects) {
    // Sends the input through a whole assistant line, so the cases cover the real parsing path.
    // value() and at() throw if no event or tool came out, which fails the test instead of reading
    // something that is not there.
    const auto subjectOf = [](const json& input) {
        ChatStream stream;
        const auto event = stream.parse(
            message("assistant", json::array({{{"type", "tool_use"}, {"id", "i"}, {"name", "T"}, {"input", input}}})));
        return std::get<Event::Assistant>(event.value().value).tools.at(0).subject;
    };
    const std::string s200(200, 's');
    // Keys are tried in a fixed order of preference, and one that is blank or not a string passes
    // the turn to the next. The url wins over the query although it sorts after it. The limit is
    // 200 characters, and unlike the first line of a tool result the cut text loses its trailing
    // space: 199 letters and " t" become 199 letters and the ellipsis.
    const std::pair<json, std::optional<std::string>> cases[] = {
        {{{"command", "one\ntwo"}, {"description", "d"}}, "one"},
        {{{"command", " \n\t"}, {"description", "the description"}}, "the description"},
        {{{"command", 5}, {"file_path", "/a/b"}}, "/a/b"},
        {{{"query", "q"}, {"url", "u"}}, "u"},
        {{{"pattern", "p"}, {"query", "q"}}, "p"},
        {{{"other", "x"}}, std::nullopt},
        {json::object(), std::nullopt},
        {{{"command", s200}}, s200},
        {{{"command", s200 + "t"}}, s200 + "\u2026"},
        {{{"command", std::string(199, 's') + " t"}}, std::string(199, 's') + "\u2026"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(subjectOf(input), expected) << input.dump();
}

TEST(ChatStream, ALineLongerThanTheLimitIsDroppedAndCounted) {
    // A small limit passed to the constructor lets the loops below try each piece size cheaply.
    constexpr std::size_t limit = 100;
    const std::string next = R"({"type":"result","subtype":"next"})";
    const std::vector<Event> nextEvent{result("next", false, {})};

    // A blank line of exactly the limit is still a line; one byte more is dropped and counted.
    {
        ChatStream stream(limit);
        // The limit does not include the newline. Spaces are used because a blank line leaves no
        // trace when kept, so a count can come only from its length.
        EXPECT_TRUE(stream.feed(std::string(limit, ' ') + "\n").empty());
        EXPECT_TRUE(stream.unrecognized().empty());
        EXPECT_EQ(stream.feed(std::string(limit + 1, ' ') + "\n" + next + "\n"), nextEvent);
        EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 1}}));
    }
    // The same line arriving in pieces of every size: counted once, when it passes the limit,
    // and the line after it is read as usual, also after a dropped line that never ends.
    for (std::size_t piece = 1; piece <= limit + 2; ++piece) {
        ChatStream stream(limit);
        const std::string big(limit + 7, 'x');
        for (std::size_t at = 0; at < big.size(); at += piece) {
            EXPECT_TRUE(stream.feed(std::string_view(big).substr(at, piece)).empty());
        }
        // The count is made as soon as the limit is passed, before any newline has arrived.
        EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 1}})) << piece;
        // The rest of the dropped line is swallowed up to its newline. Were it read as a line of
        // its own, "tail of it" would raise the count to 2.
        EXPECT_EQ(stream.feed("tail of it\n" + next + "\n"), nextEvent) << piece;
        EXPECT_EQ(stream.feed(std::string(limit + 1, 'y')), std::vector<Event>{});
        // The dropped line yields nothing, but finish() ends the skipping. Otherwise the next line
        // would be swallowed as its continuation.
        EXPECT_TRUE(stream.finish().empty());
        EXPECT_EQ(stream.feed(next + "\n"), nextEvent);
        EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 2}})) << piece;
    }
    // A line that reaches exactly the limit with its last piece is kept; one byte more is not.
    for (std::size_t first = 1; first < limit; first += 9) {
        ChatStream stream(limit);
        EXPECT_TRUE(stream.feed(std::string(first, ' ')).empty());
        // The two pieces add up to exactly 100 bytes, whatever the first one's size.
        EXPECT_TRUE(stream.feed(std::string(limit - first, ' ') + "\n").empty());
        EXPECT_TRUE(stream.unrecognized().empty()) << first;
        EXPECT_TRUE(stream.feed(std::string(first, ' ')).empty());
        // The pieces now make 101 bytes. They follow a kept line on the same stream, so this also
        // shows that the length is counted afresh for each line.
        EXPECT_EQ(stream.feed(std::string(limit - first + 1, ' ') + "\n" + next + "\n"), nextEvent);
        EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 1}})) << first;
    }
    // A long line that is kept parses like any other.
    {
        ChatStream stream(limit);
        // The JSON around the padding takes 30 bytes, so 70 letters bring the line to exactly 100.
        const std::string padded = R"({"type":"result","subtype":")" + std::string(limit - 30, 'p') + R"("})";
        ASSERT_EQ(padded.size(), limit);
        EXPECT_EQ(stream.feed(padded + "\n"), (std::vector<Event>{result(std::string(limit - 30, 'p'), false, {})}));
    }
}

TEST(ChatStream, TheLineLimitIs64MiB) {
    EXPECT_EQ(ChatStream::lineLimit, std::size_t{64} << 20);
    // Built without an argument, the stream must use the default limit of 67108864 bytes.
    ChatStream stream;
    const std::string next = R"({"type":"result","subtype":"next"})";
    EXPECT_TRUE(stream.feed(std::string(ChatStream::lineLimit + 1, 'x')).empty());
    EXPECT_EQ(stream.unrecognized(), (Counts{{"(unparsable)", 1}}));
    // The leading newline closes the dropped line; without it the result would be swallowed with
    // the rest.
    EXPECT_EQ(stream.feed("\n" + next + "\n"), (std::vector<Event>{result("next", false, {})}));
}
