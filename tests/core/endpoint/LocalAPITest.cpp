/*
 * Checks how a raw HTTP request is routed, answered and turned into something to deliver. Some
 * tests call dispatch with a method, target, Origin header and Host header and compare the route
 * it returns. The others build a request with post, pass it through run into LocalAPI::handle, and
 * look at the two halves of the outcome: the response to send and the delivery for the rest of the
 * program. A refused request has a response and no delivery, an accepted hook or usage post has
 * both, and a held permission request has a delivery and no response yet. Bodies and headers are
 * compared byte for byte.
 */
#include "core/endpoint/LocalAPI.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace pirok;
using LocalAPI::Dispatch;
using LocalAPI::Origin;
using LocalAPI::Response;
using LocalAPI::Status;

namespace {

// Leaves the origin, token, task and pid fields untouched, so a test that depends on one of them
// sets it on the returned request.
HTTPRequest post(std::string target, std::string body) {
    HTTPRequest r;
    r.method = "POST";
    r.target = std::move(target);
    r.body = std::move(body);
    return r;
}

// Passed to handle as its source of new ids, so that the id of a permission request can be
// compared exactly. PermissionRequestsGetFreshIDs leaves this argument out to exercise the default
// source.
std::string fixedID() { return "00000000-0000-4000-8000-000000000001"; }

// Origin here is the listener the request came in through, local or tunneled. It is unrelated to
// the Origin header, which is the origin field of the request itself.
LocalAPI::Outcome run(const HTTPRequest& r, Origin origin = Origin::local) {
    return LocalAPI::handle(r, origin, fixedID);
}

// The pointer leads into the outcome passed in, so it must not be used after that outcome is gone.
// Null stands both for no delivery and for a delivery of another kind, such as usage or
// permission.
const HookEvent* hookEvent(const LocalAPI::Outcome& outcome) {
    if (!outcome.delivery) return nullptr;
    const auto* hook = std::get_if<LocalAPI::Delivery::Hook>(&outcome.delivery->value);
    return hook ? &hook->event : nullptr;
}

// AnswersWithExactBytes hard-codes the lengths of the next two bodies. The wrapping takes 34 bytes
// and the code and message add theirs: notFound is 8 and its message 16, which makes 58. Rewording
// a message therefore means changing its Content-Length there as well.
const std::string browserRefusal = R"({"error":{"code":"forbidden","message":"browser requests are not accepted"}})";
const std::string objectExpected = R"({"error":{"code":"badRequest","message":"a JSON object is expected"}})";
const std::string noSuchEndpoint = R"({"error":{"code":"notFound","message":"no such endpoint"}})";

}  // namespace

TEST(LocalAPI, RefusesEveryOriginHeader) {
    // The presence of the header decides, not its value: the empty string is refused, and so is
    // the listener's own address. A missing header is std::nullopt, which the other tests use to
    // get past this check.
    for (const char* origin : {"null", "", "http://127.0.0.1:48151", "https://example.com", "file://"}) {
        EXPECT_EQ(LocalAPI::dispatch("POST", "/hook", std::string(origin), "127.0.0.1:48151"),
                  Dispatch{Dispatch::Forbidden{}})
            << origin;
        // With no Host header, which AcceptsOnlyLoopbackHosts shows to be acceptable, the refusal
        // can come from the Origin header alone.
        EXPECT_EQ(LocalAPI::dispatch("GET", "/health", std::string(origin), std::nullopt),
                  Dispatch{Dispatch::Forbidden{}})
            << origin;
        // Refused before the body is looked at, whatever the origin of the listener.
        HTTPRequest r = post("/hook", "{}");
        // Sets the header, while the loop below varies the listener. The body {} would be accepted
        // on this route, so the header is the one reason for the 403.
        r.origin = origin;
        for (Origin o : {Origin::local, Origin::tunneled}) {
            const auto outcome = run(r, o);
            EXPECT_EQ(outcome.response, (Response{Status::forbidden, browserRefusal}));
            EXPECT_FALSE(outcome.delivery);
        }
    }
}

TEST(LocalAPI, AcceptsOnlyLoopbackHosts) {
    struct Case {
        std::optional<std::string> host;
        bool passes;
    };
    // A missing Host passes but an empty one does not. The name is matched without regard to case,
    // and a colon after it may be followed by a port or by nothing, as in "Localhost:". The match
    // covers the whole name: a longer name that begins with the loopback address, a trailing dot
    // and a trailing space all fail. IPv6 needs its brackets, and nothing may follow the port.
    const Case cases[] = {
        {std::nullopt, true},
        {"127.0.0.1", true},
        {"127.0.0.1:48151", true},
        {"LOCALHOST:48151", true},
        {"localhost", true},
        {"Localhost:", true},
        {"[::1]", true},
        {"[::1]:48151", true},
        {"::1", false},
        {"0.0.0.0:48151", false},
        {"", false},
        {"127.0.0.2", false},
        {"127.0.0.1.example.com", false},
        {"localhost.", false},
        {"evil.example:127.0.0.1", false},
        {"[::1]:48151:x", false},
        {"[::ffff:127.0.0.1]", false},
        {"127.0.0.1 ", false},
    };
    for (const auto& c : cases) {
        // The route is one that would succeed, so Forbidden in the result can come from the host
        // check alone.
        const auto route = LocalAPI::dispatch("GET", "/health", std::nullopt, c.host);
        EXPECT_EQ(route, c.passes ? Dispatch{Dispatch::Health{}} : Dispatch{Dispatch::Forbidden{}})
            << c.host.value_or("(none)");
    }
}

TEST(LocalAPI, RoutesByExactMethodAndPath) {
    using D = Dispatch;
    struct Case {
        std::string method;
        std::string target;
        Dispatch route;
    };
    // The query and fragment are cut off before the path is compared, and an absolute URL is
    // reduced to its path. After that the match is exact: method and path are case-sensitive, a
    // trailing or doubled slash makes a different path, and dot segments are not resolved. A known
    // path with the wrong method gives NotFound like an unknown one, so there is no separate
    // answer for it.
    const Case cases[] = {
        {"POST", "/hook", {D::Hook{AgentSource::claude}}},
        {"POST", "/hook/claude", {D::Hook{AgentSource::claude}}},
        {"POST", "/hook/codex", {D::Hook{AgentSource::codex}}},
        {"POST", "/usage/claude", {D::Usage{AgentSource::claude}}},
        {"POST", "/permission", {D::Permission{}}},
        {"GET", "/health", {D::Health{}}},
        {"POST", "/hook?debug=1", {D::Hook{AgentSource::claude}}},
        {"POST", "/hook/codex?a=1&b=2", {D::Hook{AgentSource::codex}}},
        {"POST", "/hook#top", {D::Hook{AgentSource::claude}}},
        {"GET", "/health?", {D::Health{}}},
        {"POST", "http://127.0.0.1:48151/hook", {D::Hook{AgentSource::claude}}},
        {"POST", "/hook/", {D::NotFound{}}},
        {"post", "/hook", {D::NotFound{}}},
        {"Post", "/hook", {D::NotFound{}}},
        {"GET", "/hook", {D::NotFound{}}},
        {"POST", "/health", {D::NotFound{}}},
        {"GET", "/permission", {D::NotFound{}}},
        {"POST", "/HOOK", {D::NotFound{}}},
        {"POST", "/ho%6Fk", {D::NotFound{}}},  // nothing is decoded
        {"POST", "hook", {D::NotFound{}}},
        {"POST", "/hook/codex/", {D::NotFound{}}},
        {"POST", "/hook/../hook", {D::NotFound{}}},
        {"POST", "//hook", {D::NotFound{}}},
        {"POST", "/hook?x={", {D::NotFound{}}},  // not a URL reference: the whole target is the path
        {"POST", "", {D::NotFound{}}},
        {"PUT", "/hook", {D::NotFound{}}},
        {"OPTIONS", "*", {D::NotFound{}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalAPI::dispatch(c.method, c.target, std::nullopt, "127.0.0.1:48151"), c.route)
            << c.method << " " << c.target;
    }
}

TEST(LocalAPI, AnswersWithExactBytes) {
    HTTPRequest health;
    health.method = "GET";
    health.target = "/health";
    // Health is answered the same way through the tunnel, unlike /permission, which a tunneled
    // request is told does not exist.
    for (Origin origin : {Origin::local, Origin::tunneled}) {
        const auto outcome = run(health, origin);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->httpText(),
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                  "Connection: close\r\n\r\n{\"ok\":true}");
        EXPECT_FALSE(outcome.delivery);
    }
    EXPECT_EQ(LocalAPI::noSuchEndpoint().httpText(),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 58\r\n"
              "Connection: close\r\n\r\n" +
                  noSuchEndpoint);
    EXPECT_EQ(LocalAPI::unknownToken().httpText(),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 78\r\n"
              "Connection: close\r\n\r\n"
              R"({"error":{"code":"forbidden","message":"no turn holds this permission token"}})");
    // The extra parentheses keep the comma inside the braces from being taken as a separator
    // between macro arguments.
    EXPECT_EQ((Response{Status::badRequest, objectExpected}).httpText(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 69\r\n"
              "Connection: close\r\n\r\n" +
                  objectExpected);
    // Content-Length counts UTF-8 bytes: é is two.
    EXPECT_EQ((Response{Status::ok, "{\"a\":\"\u00e9\"}"}).httpText(),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
              "Connection: close\r\n\r\n{\"a\":\"\u00e9\"}");
}

TEST(LocalAPI, StatusCodes) {
    EXPECT_EQ(LocalAPI::status(200), Status::ok);
    EXPECT_EQ(LocalAPI::status(400), Status::badRequest);
    EXPECT_EQ(LocalAPI::status(403), Status::forbidden);
    EXPECT_EQ(LocalAPI::status(404), Status::notFound);
    // An unlisted number gives an empty optional rather than some nearest status. 201 shows that
    // success codes are not grouped together, and -200 that the sign is not dropped.
    for (int other : {0, 201, 500, -200}) EXPECT_FALSE(LocalAPI::status(other)) << other;
}

TEST(LocalAPI, ErrorBodies) {
    EXPECT_EQ(LocalAPI::error("notFound", "no such endpoint"), noSuchEndpoint);
    // The quote in the message is escaped, while the slash in the code is left as it is.
    EXPECT_EQ(LocalAPI::error("a/b", "x\"y"), R"({"error":{"code":"a/b","message":"x\"y"}})");
    // Text that cannot be encoded gives the fixed body.
    EXPECT_EQ(LocalAPI::error("x", "\xff"),
              R"({"error":{"code":"encodingFailed","message":"the answer could not be encoded"}})");
    EXPECT_EQ(LocalAPI::noSuchEndpoint().status, Status::notFound);
    EXPECT_EQ(LocalAPI::unknownToken().status, Status::forbidden);
}

TEST(LocalAPI, HookAndUsageBodiesMustBeObjects) {
    // Well-formed JSON, but 200000 arrays deep. It must be answered with the ordinary 400 rather
    // than exhaust the stack, so the depth has to be bounded; the 500 levels of nested below must
    // still pass.
    std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // Each body fails for its own reason: nothing at all, valid JSON that is not an object, an
    // unfinished object, text after the object, a trailing comma, bytes that are not UTF-8, a
    // comment. The last two hold a NUL and need an explicit length, because a std::string built
    // from the bare literal would stop at the NUL and leave a valid {}.
    for (const std::string& body :
         {std::string(), std::string("[]"), std::string("null"), std::string("\"{}\""), std::string("{"),
          std::string("{} x"), std::string("{\"a\":1,}"), std::string("{\"a\":\"\xff\"}"), std::string("// c\n{}"),
          deep, std::string("{}\0{\"a\":1}", 10), std::string("{}\0", 3)}) {
        for (const char* target : {"/hook", "/hook/codex", "/usage/claude"}) {
            const auto outcome = run(post(target, body));
            // A failure prints the length instead of the body, since deep alone is 400006 bytes
            // long.
            EXPECT_EQ(outcome.response, (Response{Status::badRequest, objectExpected})) << target << " " << body.size();
            EXPECT_FALSE(outcome.delivery);
        }
    }
    const std::string nested = "{\"a\":" + std::string(500, '[') + std::string(500, ']') + "}";
    // Whitespace around the object is allowed, in contrast to the "{} x" case above.
    for (const std::string& body : {std::string("{}"), std::string(" \r\n\t{} \n"), nested}) {
        const auto outcome = run(post("/hook", body));
        EXPECT_EQ(outcome.response, (Response{Status::ok, "{}"}));
        ASSERT_TRUE(hookEvent(outcome));
        // The nested body has a key "a", yet its event equals one built from an empty object, so a
        // key the event does not know leaves no trace in the comparison.
        EXPECT_EQ(*hookEvent(outcome), HookEvent(nlohmann::json::object(), AgentSource::claude));
    }
}

TEST(LocalAPI, OnlyLocalHeadersNameTheTaskAndTheProcess) {
    // The payload tries to name a task and a process itself. Its pid is a text, the form in which
    // a pid is accepted, so the empty results below show that the payload's values are discarded
    // and not merely unreadable.
    const std::string payload =
        R"({"hook_event_name":"Stop","session_id":"s1","pirok_task":"from-payload","pirok_pid":"777"})";
    struct Case {
        Origin origin;
        std::optional<std::string> taskHeader;
        std::optional<std::string> pidHeader;
        std::optional<std::string> taskID;
        std::optional<std::int32_t> pid;
    };
    // A local request takes each value from its own header, and one may be present without the
    // other. A tunneled request gets neither, even when both headers are sent.
    const Case cases[] = {
        {Origin::local, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {Origin::local, "abc", std::nullopt, "abc", std::nullopt},
        {Origin::local, std::nullopt, "4242", std::nullopt, 4242},
        {Origin::local, "abc", "4242", "abc", 4242},
        {Origin::tunneled, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {Origin::tunneled, "abc", "4242", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/hook", "/hook/codex"}) {
            HTTPRequest r = post(target, payload);
            r.taskID = c.taskHeader;
            r.pid = c.pidHeader;
            const auto outcome = run(r, c.origin);
            // Points into outcome, which stays alive until the end of this iteration.
            const HookEvent* event = hookEvent(outcome);
            ASSERT_TRUE(event);
            // The pid arrives as the header's text: a JSON number would not be read as one.
            EXPECT_EQ(event->taskID, c.taskID) << target;
            EXPECT_EQ(event->pid, c.pid) << target;
            EXPECT_EQ(event->sessionID, "s1");
            EXPECT_EQ(event->source, std::string(target) == "/hook" ? AgentSource::claude : AgentSource::codex);
        }
    }
}

TEST(LocalAPI, CodexHooksSpeakClaudesVocabulary) {
    // On this route the event name is translated while the event is built: Interrupt comes out as
    // Stop, and the source still says codex.
    const auto outcome = run(post("/hook/codex", R"({"hook_event_name":"Interrupt","session_id":"c"})"));
    EXPECT_EQ(outcome.response, (Response{Status::ok, "{}"}));
    ASSERT_TRUE(hookEvent(outcome));
    EXPECT_EQ(hookEvent(outcome)->name, "Stop");
    EXPECT_EQ(hookEvent(outcome)->source, AgentSource::codex);
    // The Claude route keeps the name as it is.
    EXPECT_EQ(hookEvent(run(post("/hook/claude", R"({"hook_event_name":"Interrupt"})")))->name, "Interrupt");
}

TEST(LocalAPI, UsagePostsBecomeReports) {
    // Sent through the tunnel on purpose: usage posts are accepted from there, though permission
    // requests are not.
    const auto outcome = run(
        post("/usage/claude", R"({"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":60},"x":1}})"),
        Origin::tunneled);
    EXPECT_EQ(outcome.response, (Response{Status::ok, "{}"}));
    ASSERT_TRUE(outcome.delivery);
    const auto* usage = std::get_if<LocalAPI::Delivery::Usage>(&outcome.delivery->value);
    ASSERT_TRUE(usage);
    // The five_hour window becomes 300, its length in minutes, with the percentage and reset time
    // carried over. The entry "x" is a number instead of an object, so it is not dropped silently
    // but listed by name in the second part of the report.
    EXPECT_EQ(usage->report, UsageReport({{300, 42.5, Date(60)}}, {"x"}));
}

TEST(LocalAPI, PermissionRouteChecksInOrder) {
    const std::string good = R"({"hook_event_name":"PermissionRequest","tool_name":"Bash",)"
                             R"("tool_input":{"command":"ls"},"session_id":"s","cwd":"/w"})";
    // Answers a request that carries no token. It shares its status and code with unknownToken(),
    // so just the message tells the two apart.
    const Response tokenExpected{Status::forbidden,
                                 R"({"error":{"code":"forbidden","message":"a permission token is expected"}})"};
    const Response badRequest{Status::badRequest, objectExpected};
    struct Case {
        const char* name;
        Origin origin;
        std::string body;
        std::optional<std::string> token;
        std::optional<Response> response;  // none: held, with a delivery
    };
    // The order shows in cases that break two rules at once. "[]" through the tunnel gives 404, so
    // the listener is checked before the body; "[]" without a token gives 400, so the body is
    // checked before the token. A JSON object that is not a usable permission request also gets
    // 400.
    const Case cases[] = {
        {"tunnel, even with a token", Origin::tunneled, good, "tok", LocalAPI::noSuchEndpoint()},
        {"tunnel, bad body", Origin::tunneled, "[]", std::nullopt, LocalAPI::noSuchEndpoint()},
        {"body before token", Origin::local, "[]", std::nullopt, badRequest},
        {"empty body before token", Origin::local, "", std::nullopt, badRequest},
        {"no token", Origin::local, good, std::nullopt, tokenExpected},
        {"not a permission request", Origin::local, R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})", "tok",
         badRequest},
        {"no tool", Origin::local, R"({"tool_name":""})", "tok", badRequest},
        {"held", Origin::local, good, "tok", std::nullopt},
    };
    for (const auto& c : cases) {
        HTTPRequest r = post("/permission", c.body);
        r.permissionToken = c.token;
        const auto outcome = run(r, c.origin);
        EXPECT_EQ(outcome.response, c.response) << c.name;
        if (c.response) {
            // A refused request must not reach the user, so it leaves no delivery behind.
            EXPECT_FALSE(outcome.delivery) << c.name;
            continue;
        }
        ASSERT_TRUE(outcome.delivery) << c.name;
        const auto* asked = std::get_if<LocalAPI::Delivery::Permission>(&outcome.delivery->value);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->request.id, fixedID());
        EXPECT_EQ(asked->request.token, "tok");
        EXPECT_EQ(asked->request.tool, "Bash");
        EXPECT_EQ(asked->request.command, "ls");
        EXPECT_EQ(asked->request.cwd, "/w");
    }
}

TEST(LocalAPI, PermissionRequestsGetFreshIDs) {
    HTTPRequest r = post("/permission", R"({"tool_name":"Read"})");
    r.permissionToken = "tok";
    // Upper-case hexadecimal in the form of a version 4 UUID: the third group starts with 4 and
    // the fourth with 8, 9, A or B.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        // Called without an id source, unlike run, so the default one is used. The same request is
        // handled 100 times and must get a different id each time.
        const auto outcome = LocalAPI::handle(r, Origin::local);
        ASSERT_TRUE(outcome.delivery);
        const auto& id = std::get<LocalAPI::Delivery::Permission>(outcome.delivery->value).request.id;
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

TEST(LocalAPI, InstalledHookCommands) {
    // The command must never hold up or fail the agent that runs it: curl gives up after 2
    // seconds, its output is thrown away, and "|| true" makes the exit status zero even when
    // nothing listens. The headers are in double quotes so that the shell fills in the task and
    // the parent process id, and ":-" gives an empty text when the task variable is unset. "@-"
    // passes the hook's standard input on unchanged.
    EXPECT_EQ(LocalAPI::installedHookCommand(AgentSource::claude),
              "curl -s -m 2 -X POST -H 'Content-Type: application/json' -H \"X-Pirok-Task: ${PIROK_TASK:-}\" "
              "-H \"X-Pirok-Pid: $PPID\" --data-binary @- http://127.0.0.1:48151/hook >/dev/null 2>&1 || true");
    EXPECT_EQ(LocalAPI::installedHookCommand(AgentSource::codex),
              "curl -s -m 2 -X POST -H 'Content-Type: application/json' -H \"X-Pirok-Task: ${PIROK_TASK:-}\" "
              "-H \"X-Pirok-Pid: $PPID\" --data-binary @- http://127.0.0.1:48151/hook/codex >/dev/null 2>&1 || true");
    // Both commands above spell this port out, so the commands and the constant have to change
    // together.
    EXPECT_EQ(LocalAPI::defaultPort, 48151);
}
