#include "core/base/JsonDepth.h"

#include <gtest/gtest.h>

#include <string>

using namespace pirok;

// Brackets inside strings do not count, however the strings escape their quotes and backslashes.
TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        int limit;
        bool within;
    };
    const Case cases[] = {
        {"", 0, true},
        {"{}", 0, false},
        {"{}", 1, true},
        {"[[1]]", 1, false},
        {"[[1]]", 2, true},
        {R"({"a":"[[[["})", 1, true},
        {R"({"a":"\"[[[["})", 1, true},
        {R"({"a":"\\"} [[)", 2, true},
        {R"({"a":"\\"} [[)", 1, false},    // the string ends after the escaped backslash
        {R"({"a":"\\\"[[[["})", 1, true},  // an escaped backslash, then an escaped quote
        {R"(["unclosed [[[[)", 1, true},   // a string left open hides the rest
        {R"(["a\)"
         "\""
         R"(b", [[]]])",
         2, false},
        {R"(["a\)"
         "\""
         R"(b", [[]]])",
         3, true},
    };
    for (const auto& c : cases) EXPECT_EQ(jsontext::depthWithin(c.text, c.limit), c.within) << c.text;
    EXPECT_TRUE(jsontext::depthWithin(std::string(1000, '[') + "\"" + std::string(100000, '\\'), 1000));
}
