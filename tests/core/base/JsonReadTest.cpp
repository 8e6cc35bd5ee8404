#include "core/base/JsonRead.h"

#include <gtest/gtest.h>

#include <string>

using namespace pirok;
using nlohmann::json;
using namespace std::string_literals;

// The whole text is read: what follows a value, a NUL byte included, makes it no JSON text; a
// NUL written as an escape inside a string is text like any other.
TEST(JsonRead, ReadsTheWholeTextAndRefusesANulByte) {
    struct Case {
        std::string text;
        std::optional<json> expected;  // none: refused
    };
    const Case cases[] = {
        {R"({"a":[1,"x"]})", json{{"a", {1, "x"}}}},
        {" \n[1] \t\r\n", json::array({1})},
        {"7", json(7)},
        {R"("a\u0000b")", json("a\0b"s)},
        {R"({"model":"x"})"s + '\0' + R"({"permissions":{}})", std::nullopt},
        {R"({"model":"x"})"s + '\0', std::nullopt},
        {"\0"s, std::nullopt},
        {"\0{}"s, std::nullopt},
        {R"({"a":"x)"s + '\0' + R"(y"})", std::nullopt},
        {R"({"a":1} {"b":2})", std::nullopt},
        {R"({"a":1)", std::nullopt},
        {"", std::nullopt},
        {"{\"a\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = jsontext::parseJson(c.text);
        EXPECT_EQ(parsed, c.expected) << ::testing::PrintToString(c.text);
    }
}

// The flat reader takes only what it can read exactly, and what it takes reads as the document
// reader reads it: the same members with the same values, the last of a key written twice
// standing. Everything else it leaves to that reader, JSON or not.
TEST(JsonRead, AFlatObjectReadsAsTheDocumentReaderReadsItOrIsLeftToIt) {
    struct Case {
        std::string text;
        bool flat;
    };
    const Case cases[] = {
        {R"({"pid":4242,"sessionId":"s-1","cwd":"/home/u/w","startedAt":1766000000000,"status":"busy"})", true},
        {" \t\r\n{ \"a\" : -7 , \"b\":true,\"c\":false,\"d\":null,\"e\":\"\"} \n", true},
        {"{}", true},
        {"{ }", true},
        {R"({"a":1,"a":"two"})", true},
        {R"({"a":0,"b":-0,"c":999999999999999999,"d":-999999999999999999})", true},
        {R"({"":"~ !#$%&'()*+,-./:;<=>?@[]^_`{|}"})", true},
        // Valid JSON of another form: left to the document reader.
        {R"({"a":1.5})", false},
        {R"({"a":1e3})", false},
        {R"({"a":1E3})", false},
        {R"({"a":1234567890123456789})", false},
        {R"({"a":"x\"y"})", false},
        {R"({"a":"\u0041"})", false},
        {R"({"p\u0069d":7})", false},
        {"{\"a\":\"caf\xc3\xa9\"}", false},
        {"{\"a\":\"\x7f\"}", false},
        {R"({"a":{"b":1}})", false},
        {R"({"a":[1]})", false},
        {"\xef\xbb\xbf{\"a\":1}", false},
        {"[1]", false},
        {"7", false},
        {R"("s")", false},
        // No JSON at all.
        {"", false},
        {"{", false},
        {R"({"a":1)", false},
        {R"({"a":1,})", false},
        {R"({"a" 1})", false},
        {R"({a:1})", false},
        {R"({"a":01})", false},
        {R"({"a":-})", false},
        {R"({"a":+1})", false},
        {R"({"a":tru})", false},
        {R"({"a":truex})", false},
        {R"({"a":12x})", false},
        {R"({"a":nul})", false},
        {R"({"a":"x})", false},
        {"{\"a\":\"\tx\"}", false},
        {R"({"a":1} {})", false},
        {R"({"a":1}x)", false},
        {"{\"a\":1}\0"s, false},
        {"{\"a\":\"x\0y\"}"s, false},
        {"{\"a\":1,\f\"b\":2}", false},
    };
    for (const auto& c : cases) {
        json read = json::object();
        const bool flat = jsontext::flatObject(c.text, [&read](std::string_view key, const jsontext::FlatValue& v) {
            using Kind = jsontext::FlatValue::Kind;
            json& slot = read[std::string(key)];
            switch (v.kind) {
                case Kind::string: slot = std::string(v.text); break;
                case Kind::integer: slot = v.integer; break;
                case Kind::boolean: slot = v.boolean; break;
                case Kind::null: slot = nullptr; break;
            }
        });
        EXPECT_EQ(flat, c.flat) << ::testing::PrintToString(c.text);
        if (!flat) continue;
        const auto document = jsontext::parseJson(c.text);
        ASSERT_TRUE(document) << ::testing::PrintToString(c.text);
        EXPECT_EQ(read, *document) << ::testing::PrintToString(c.text);
    }
}
