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
