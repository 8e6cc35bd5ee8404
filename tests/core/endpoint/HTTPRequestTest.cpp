#include "core/endpoint/HTTPRequest.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace pirok;

namespace {

std::optional<HTTPRequest> parse(const std::string& bytes) { return HTTPRequest::parse(bytes); }

HTTPRequest request(std::string method, std::string target, std::string body = {}) {
    HTTPRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    return r;
}

}  // namespace

TEST(HTTPRequest, ReadsAHealthProbe) {
    auto r = parse("GET /health HTTP/1.1\r\nHost: 127.0.0.1:48151\r\n\r\n");
    ASSERT_TRUE(r);
    HTTPRequest expected = request("GET", "/health");
    expected.host = "127.0.0.1:48151";
    EXPECT_EQ(*r, expected);
}

TEST(HTTPRequest, GivesNothingUntilTheRequestIsComplete) {
    const char* incomplete[] = {
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:48151\r\n",    // no blank line yet
        "POST /hook HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc",  // three of five body bytes
        "\r\n\r\nGET /health HTTP/1.1\r\n\r\n",                 // empty request line
        "GET\r\n\r\n",                                          // the method alone
        "GET\r\nHost: x\r\n\r\nmore bytes",                     // … whatever follows
        "   \r\n\r\n",                                          // spaces only
        "GET /health HTTP/1.1\n\nHost: x\n\n",                  // lone line feeds
        "GET /health HTTP/1.1\r\r\r\r",                         // lone carriage returns
        "",
    };
    for (const char* bytes : incomplete) EXPECT_FALSE(parse(bytes)) << bytes;
}

TEST(HTTPRequest, SplitsTheRequestLineAtRunsOfSpaces) {
    auto r = parse("POST  /hook  HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->target, "/hook");
    // Leading spaces vanish, the protocol is never examined, case is kept as sent.
    r = parse("  post /x?y=1 whatever else\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "post");
    EXPECT_EQ(r->target, "/x?y=1");
    // A tab is not a separator.
    EXPECT_FALSE(parse("GET\t/health\r\n\r\n"));
}

TEST(HTTPRequest, TakesExactlyTheContentLength) {
    auto r = parse("POST /hook HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloXY");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello");
    r = parse("POST /hook HTTP/1.1\r\n\r\nignored");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "");
    // The body is bytes: a CR LF CR LF inside it is body, and so is a NUL.
    const std::string body("{\r\n\r\n\0}", 7);
    r = parse("POST /hook HTTP/1.1\r\nContent-Length: 7\r\n\r\n" + body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, body);
}

TEST(HTTPRequest, ReadsContentLengthValues) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string value;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"5", 5},
        {"+4", 4},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"-3", 0},
        {"abc", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"1 2", 0},
        {"0x10", 0},
        {"4.0", 0},
        {"1e3", 0},
        {"++4", 0},
        {"\u0661\u0662", 0},  // Arabic-Indic digits are not decimal digits here
        {"9223372036854775807", std::uint64_t(max)},
        {"+9223372036854775807", std::uint64_t(max)},
        {"9223372036854775808", 0},  // one past the signed 64-bit range
        {"18446744073709551615", 0},
        {"18446744073709551616", 0},
        {"92233720368547758070", 0},
        {"99999999999999999999999999999999999999", 0},
        {"-9223372036854775808", 0},
        {"-9223372036854775809", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HTTPRequest::contentLength(c.value), c.length) << c.value;
}

TEST(HTTPRequest, ContentLengthInTheHead) {
    const std::string body = "0123456789ABCDEF";
    struct Case {
        std::string header;
        std::optional<std::string> body;  // none: incomplete
    };
    const Case cases[] = {
        {"Content-Length:   12 ", body.substr(0, 12)},
        {"content-LENGTH:5", body.substr(0, 5)},
        {"Content-Length: -3", ""},
        {"Content-Length: abc", ""},
        {"Content-Length:", ""},
        {"Content-Length: 1 2", ""},
        {"Content-Length: +4", body.substr(0, 4)},
        {"Content-Length: 10\r\nContent-Length: 2", body.substr(0, 2)},
        {"Content-Length: 2\r\nContent-Length: 10", body.substr(0, 10)},
        {"Content-Length: 17", std::nullopt},
        {"Content-Length: 9223372036854775807", std::nullopt},  // never arrives, never wraps
        {"Content-Length: 9223372036854775806", std::nullopt},
        {"Content-Length: 18446744073709551615", ""},  // unreadable, so 0
        {"Content-Length: 18446744073709551600", ""},
        {"Content-Length: 9223372036854775808", ""},
    };
    for (const auto& c : cases) {
        const std::string bytes = "POST /hook HTTP/1.1\r\n" + c.header + "\r\n\r\n" + body;
        auto r = parse(bytes);
        if (c.body) {
            ASSERT_TRUE(r) << c.header;
            EXPECT_EQ(r->body, *c.body) << c.header;
        } else {
            EXPECT_FALSE(r) << c.header;
        }
        // Both readings agree on when the request is complete.
        auto expected = HTTPRequest::expectedLength(bytes);
        ASSERT_TRUE(expected) << c.header;
        EXPECT_EQ(r.has_value(), bytes.size() >= *expected) << c.header;
    }
}

TEST(HTTPRequest, ReadsTheSixHeaders) {
    struct Case {
        std::string headers;
        HTTPRequest expected;
    };
    auto with = [](auto change) {
        HTTPRequest r = request("POST", "/hook");
        change(r);
        return r;
    };
    const Case cases[] = {
        {"X-Pirok-Task: abc", with([](auto& r) { r.taskID = "abc"; })},
        {"X-Pirok-Task:", with([](auto&) {})},
        {"X-Pirok-Task: abc\r\nX-Pirok-Task:", with([](auto&) {})},  // the empty last one clears it
        {"X-Pirok-Task:\r\nX-Pirok-Task: b", with([](auto& r) { r.taskID = "b"; })},
        {"Origin:", with([](auto& r) { r.origin = ""; })},
        {"Origin: null", with([](auto& r) { r.origin = "null"; })},
        {"Host:", with([](auto& r) { r.host = ""; })},
        {"  X-Pirok-Pid :  4242  ", with([](auto& r) { r.pid = "4242"; })},
        {"x-pirok-pid:\t42\t", with([](auto& r) { r.pid = "42"; })},
        {"X-Pirok-Pid:", with([](auto&) {})},
        {"X-PIROK-PERMISSION: t0k", with([](auto& r) { r.permissionToken = "t0k"; })},
        {"X-Pirok-Permission:   ", with([](auto&) {})},
        {"Host: a:b:c", with([](auto& r) { r.host = "a:b:c"; })},  // split at the first colon only
        {"X-Pirok-Task: one\r\nno colon here\r\nHost: h", with([](auto& r) {
             r.taskID = "one";
             r.host = "h";
         })},
        {"\r\nHost: after-an-empty-line", with([](auto&) {})},  // the first empty line ends the head
        {"X-Other: 1\r\nX-Pirok-Tasks: no", with([](auto&) {})},
        {"X-Pirok-Task : spaced", with([](auto& r) { r.taskID = "spaced"; })},
        // A lone LF does not end a line, so this is one Host header.
        {"Host: a\nX-Pirok-Task: t", with([](auto& r) { r.host = "a\nX-Pirok-Task: t"; })},
        // Latin-1: byte 0xE9 is é, byte 0xA0 is a no-break space and is trimmed.
        {"X-Pirok-Task: caf\xe9", with([](auto& r) { r.taskID = "caf\u00e9"; })},
        {"X-Pirok-Task:\xa0\xa0v\xa0", with([](auto& r) { r.taskID = "v"; })},
        {"X-Pirok-Task: \xa0", with([](auto&) {})},
        {"\xa0Host\xa0: h", with([](auto& r) { r.host = "h"; })},
    };
    for (const auto& c : cases) {
        auto r = parse("POST /hook HTTP/1.1\r\n" + c.headers + "\r\n\r\n");
        ASSERT_TRUE(r) << c.headers;
        EXPECT_EQ(*r, c.expected) << c.headers;
    }
}

TEST(HTTPRequest, ReadsTheHeadAsLatin1) {
    auto r = parse("GET /caf\xe9\xff HTTP/1.1\r\nHost: \x80\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->target, "/caf\u00e9\u00ff");
    EXPECT_EQ(r->host, "\u0080");
    // Bytes that would be invalid UTF-8 never make reading fail.
    for (int b = 0x80; b <= 0xFF; ++b) {
        EXPECT_TRUE(parse("GET /" + std::string(1, static_cast<char>(b)) + " HTTP/1.1\r\n\r\n")) << b;
    }
}

// The listener reads the whole buffer again after every receive; whatever way the bytes are
// split, the request appears exactly when its last body byte has arrived and stays the same.
TEST(HTTPRequest, GivesTheSameRequestAtEveryLengthFromTheLastBodyByteOn) {
    const std::string body = "{\"hook_event_name\":\"Stop\",\"x\":\"\xc3\xa9\r\n\r\n\"}";
    const std::string requests[] = {
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:48151\r\nContent-Type: application/json\r\nX-Pirok-Task: t1\r\n"
        "X-Pirok-Pid: 4242\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "POST /permission HTTP/1.1\r\nX-Pirok-Permission: tok\r\nOrigin:\r\nContent-Length: 2\r\n\r\n{}",
    };
    const std::string trailer = "GET /next HTTP/1.1\r\n\r\n";  // ignored bytes after the request
    std::mt19937 random(20240501);
    for (const auto& complete : requests) {
        const auto expected = parse(complete);
        ASSERT_TRUE(expected);
        const std::string bytes = complete + trailer;

        // Byte by byte: every prefix.
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            const std::string_view prefix(bytes.data(), n);
            const auto r = HTTPRequest::parse(prefix);
            if (n < complete.size()) {
                EXPECT_FALSE(r) << n;
            } else {
                ASSERT_TRUE(r) << n;
                EXPECT_EQ(*r, *expected) << n;
            }
            const auto length = HTTPRequest::expectedLength(prefix);
            EXPECT_EQ(r.has_value(), length && n >= *length) << n;
        }

        // Random splits, as receives of random sizes arrive.
        for (int round = 0; round < 200; ++round) {
            std::string buffer;
            std::optional<HTTPRequest> first;
            std::size_t firstAt = 0;
            while (buffer.size() < bytes.size()) {
                std::uniform_int_distribution<std::size_t> size(1, std::max<std::size_t>(1, bytes.size() / 3));
                buffer += bytes.substr(buffer.size(), size(random));
                const auto r = parse(buffer);
                if (r && !first) {
                    first = r;
                    firstAt = buffer.size();
                }
                if (buffer.size() >= complete.size()) {
                    ASSERT_TRUE(r);
                    EXPECT_EQ(*r, *expected);
                } else {
                    EXPECT_FALSE(r);
                }
            }
            ASSERT_TRUE(first);
            EXPECT_GE(firstAt, complete.size());
        }
    }
}
