// One whole turn as `claude` writes it in stream-json mode, read through the stream reader into
// a chat session, however the output is cut into chunks.
#include "core/chat/ChatSession.h"
#include "core/chat/ChatStream.h"

#include "ChatTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace pirok;
using namespace pirok::chattest;
using Event = ChatStream::Event;
using Message = ChatSession::Message;

namespace {

// A turn with streamed text, a Bash call that runs, an Edit call that the auto mode refuses,
// and the result; with the quiet and unknown lines around them that real runs carry.
const std::string transcript =
    R"({"type":"system","subtype":"hook_started","hook_id":"h1","hook_name":"SessionStart:startup"})"
    "\n"
    R"({"type":"system","subtype":"hook_response","hook_id":"h1","output":"","exit_code":0})"
    "\n"
    R"({"type":"system","subtype":"init","cwd":"/home/u/app","session_id":"b7e2c1d0-1111-4222-8333-944455556666",)"
    R"("tools":["Bash","Edit","Read"],"mcp_servers":[],"model":"claude-sonnet","permissionMode":"auto",)"
    R"("slash_commands":["compact"],"apiKeySource":"none","claude_code_version":"2.1.30","output_style":"default",)"
    R"("agents":[],"skills":[],"plugins":[],"uuid":"u-1"})"
    "\n"
    R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1","content":[]}},"session_id":"s"})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"I'll run the tests "}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"first \ud83e\uddea \u00e9t\u00e9 — ok."}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})"
    "\r\n"
    R"({"type":"assistant","message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"I'll run the tests first 🧪 été — ok."}]},"parent_tool_use_id":null})"
    "\n"
    R"({"type":"assistant","message":{"id":"m1","role":"assistant","content":[{"type":"tool_use","id":"toolu_01","name":"Bash","input":{"command":"make test \\\n  -j4","description":"Run the tests"}}]}})"
    "\n"
    R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1765400000}})"
    "\n"
    R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":"\n  ok 12 tests passed  \nmore","is_error":false}]}})"
    "\n"
    R"({"type":"system","subtype":"status","status":"thinking"})"
    "\n"
    R"({"type":"assistant","message":{"id":"m2","role":"assistant","content":[{"type":"thinking","thinking":"edit the file"},{"type":"tool_use","id":"toolu_02","name":"Edit","input":{"file_path":"/home/u/app/src/a.c","old_string":"a","new_string":"b"}}]}})"
    "\n"
    R"({"type":"system","subtype":"permission_denied","tool_name":"Edit","tool_use_id":"toolu_02","decision_reason_type":"classifier","message":"Edits outside tests need approval"})"
    "\n"
    R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_02","is_error":true,"content":[{"type":"text","text":"Permission to use Edit has been denied."}]}]}})"
    "\n"
    R"({"type":"system","subtype":"task_notification","task":"x"})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"## Tests pass"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":". The edit was refused."}}})"
    "\n"
    R"({"type":"assistant","message":{"id":"m3","role":"assistant","content":[{"type":"text","text":"## Tests pass. The edit was refused."}]}})"
    "\n"
    "\n"
    R"({"type":"result","subtype":"success","is_error":false,"duration_ms":5123,"num_turns":3,"result":"## Tests pass. The edit was refused.\n\nRun `make` again once allowed.","session_id":"b7e2c1d0-1111-4222-8333-944455556666","total_cost_usd":0.01,"usage":{},"permission_denials":[{"tool_name":"Edit"}]})"
    "\n";

// What the reader must make of the transcript, in order. Hook, status, rate limit and block start
// or stop lines yield no event, and the thinking block is dropped, so the Edit call arrives
// without text. Values are also condensed: the Bash command's backslash, line break and indent
// collapse to "make test -j4", and the tool output "\n  ok 12 tests passed  \nmore" is cut to its
// first line with content, trimmed. The result keeps both its paragraphs.
const std::vector<Event> expectedEvents{
    {Event::Started{"b7e2c1d0-1111-4222-8333-944455556666"}},
    delta("I'll run the tests "),
    delta("first \U0001F9EA \u00e9t\u00e9 \u2014 ok."),
    assistant("I'll run the tests first \U0001F9EA \u00e9t\u00e9 \u2014 ok."),
    assistant(std::nullopt, {{"toolu_01", "Bash", "make test -j4"}}),
    toolResult("toolu_01", false, "ok 12 tests passed"),
    assistant(std::nullopt, {{"toolu_02", "Edit", "/home/u/app/src/a.c"}}),
    {ChatStream::Denial{"Edit", "toolu_02", "classifier", "Edits outside tests need approval"}},
    toolResult("toolu_02", true, "Permission to use Edit has been denied."),
    delta("## Tests pass"),
    delta(". The edit was refused."),
    assistant("## Tests pass. The edit was refused."),
    result("success", false, "## Tests pass. The edit was refused.\n\nRun `make` again once allowed."),
};

// All that one pass over the transcript leaves behind, so that two passes with different chunk
// sizes can be compared part by part.
struct Reading {
    std::vector<Event> events;
    // Counts by "type/subtype" of the lines the reader did not know.
    std::map<std::string, int> unrecognized;
    // The turn takes its mode from here when it begins, and the refusal line in the messages
    // records that mode.
    ChatSession session = fresh(PermissionMode::auto_);
};

// Feeds the transcript in the given chunk sizes (the last one repeated), then finishes.
Reading read(const std::vector<std::size_t>& sizes) {
    Reading r;
    ChatStream stream;
    // The turn has to be running before the first event, since a session without one takes no
    // refusals. This is EXPECT because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(r.session.begin("Run the tests", {}, Date(1), {}, {}));
    const auto take = [&](std::vector<Event> events) {
        for (auto& e : events) {
            // Apply comes first: the next line moves the event away.
            r.session.apply(e, Date(2));
            r.events.push_back(std::move(e));
        }
    };
    std::size_t at = 0;
    for (std::size_t i = 0; at < transcript.size(); ++i) {
        // With sizes {3, 5} the chunks start at 0, 3, 8, 13 and so on. The list must not be empty,
        // or size() - 1 wraps around, and its last entry must not be 0, or `at` stops advancing.
        const std::size_t size = sizes[std::min(i, sizes.size() - 1)];
        // substr shortens a last chunk that would run past the end, and the loop condition keeps
        // `at` within the text, where substr does not throw.
        take(stream.feed(std::string_view(transcript).substr(at, size)));
        at += size;
    }
    // A last line without a newline comes out only here, so this has to precede both ended() and
    // the reading of the counts.
    take(stream.finish());
    r.session.ended(0, "", Date(3));
    r.unrecognized = stream.unrecognized();
    return r;
}

}  // namespace

TEST(ChatTranscript, OneTurnReadWhole) {
    const Reading r = read({transcript.size()});
    EXPECT_EQ(r.events, expectedEvents);
    // Just the task notification counts as unknown; the other lines without an event are ones the
    // reader knows and skips.
    EXPECT_EQ(r.unrecognized, (std::map<std::string, int>{{"system/task_notification", 1}}));

    const ChatSession& s = r.session;
    // Thirteen events fold into six messages. Each whole assistant text replaces the fragments
    // before it, and a tool result fills in its existing tool line. That is why the Edit line,
    // completed after the denial arrived, still stands above the refusal.
    const std::vector<Message> messages{
        Message::user("Run the tests"),
        Message::reply("I'll run the tests first \U0001F9EA \u00e9t\u00e9 \u2014 ok."),
        Message::tool("toolu_01", "Bash", "make test -j4", false, "ok 12 tests passed"),
        Message::tool("toolu_02", "Edit", "/home/u/app/src/a.c", true, "Permission to use Edit has been denied."),
        Message::notDone({"toolu_02", "Edit", "/home/u/app/src/a.c", PermissionMode::auto_, "classifier"}),
        Message::reply("## Tests pass. The edit was refused."),
    };
    EXPECT_EQ(s.messages(), messages);
    EXPECT_EQ(s.phase(), Phase::review);
    EXPECT_EQ(s.word(), "result/success");
    // The result, applied at Date(2), set the phase; ended() at Date(3) leaves that time alone.
    EXPECT_EQ(s.since(), Date(2));
    // The title is the first sentence of the result with its heading marks removed, while the last
    // reply below is the whole first paragraph with the marks kept.
    EXPECT_EQ(s.title, "Tests pass.");
    EXPECT_EQ(s.lastReply(), "## Tests pass. The edit was refused.");
    // The refused Edit still counts as a tool call, both here and in the total.
    EXPECT_EQ(s.lastTool(), (Signal::Activity::Tool{"Edit", "/home/u/app/src/a.c"}));
    EXPECT_EQ(s.toolCount(), 2);
    EXPECT_TRUE(s.hasStarted());
    // The result alone does not stop the turn from running; ended() does.
    EXPECT_FALSE(s.isRunning() || s.failure());
}

TEST(ChatTranscript, EveryChunkSplitGivesTheSameTurn) {
    const Reading whole = read({transcript.size()});
    // Chunks of one byte end a chunk at every byte boundary, inside every UTF-8 sequence and
    // between CR and LF.
    for (std::size_t size = 1; size <= 7; ++size) {
        const Reading r = read({size});
        EXPECT_EQ(r.events, whole.events) << "chunks of " << size;
        EXPECT_EQ(r.unrecognized, whole.unrecognized) << "chunks of " << size;
        EXPECT_EQ(r.session, whole.session) << "chunks of " << size;
    }
    // The fixed seed repeats the same chunk sizes on each run, so a failing round can be
    // reproduced from its number.
    std::mt19937 random(20251210);
    for (int round = 0; round < 100; ++round) {
        std::vector<std::size_t> sizes;
        for (std::size_t total = 0; total < transcript.size();) {
            // Odd rounds cut chunks of 1 to 64 bytes, even rounds 1 to 700, which can hold a whole
            // line or more. The added 1 rules out a size of 0, which would not advance the total.
            sizes.push_back(1 + random() % (round % 2 ? 64 : 700));
            total += sizes.back();
        }
        const Reading r = read(sizes);
        // ASSERT stops at the first differing round, where EXPECT could repeat the failure up to a
        // hundred times.
        ASSERT_EQ(r.events, whole.events) << "round " << round;
        ASSERT_EQ(r.unrecognized, whole.unrecognized) << "round " << round;
        ASSERT_EQ(r.session, whole.session) << "round " << round;
    }
}

TEST(ChatTranscript, AnUnterminatedResultStillEndsTheTurn) {
    // Drops the final newline, which leaves the result line complete but unterminated.
    const std::string cut = transcript.substr(0, transcript.size() - 1);
    ChatStream stream;
    ChatSession s = fresh(PermissionMode::auto_);
    ASSERT_TRUE(s.begin("Run the tests", {}, Date(1), {}, {}));
    for (const auto& e : stream.feed(cut)) s.apply(e, Date(2));
    // The reader holds the result line back while it waits for a newline, so the turn is still
    // working after the whole text has been fed.
    EXPECT_EQ(s.phase(), Phase::working);
    for (const auto& e : stream.finish()) s.apply(e, Date(2));
    s.ended(0, "", Date(3));
    // Sessions compare with their times included, so the dates for begin, apply and ended must
    // match those used in read().
    EXPECT_EQ(s, read({transcript.size()}).session);
}
