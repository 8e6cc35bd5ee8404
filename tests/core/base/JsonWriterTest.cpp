/*
 * Holds the JSON writer to the output of nlohmann's `dump`, byte for byte. Fixed values cover the
 * forms that are easy to name, and seeded random trees and byte strings cover the rest. Where the
 * library throws on text that is not UTF-8, the writer must return no value instead.
 */
#include "core/base/JsonWriter.h"

#include <gtest/gtest.h>

#include <random>

using nlohmann::json;
using namespace pirok;

namespace {

// The strict handler makes `dump` throw a type_error on bad UTF-8 rather than replace or skip the
// bytes; the refusal test relies on that throw.
std::string libraryText(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::strict); }

// Texts drawn from the characters a writer can get wrong: every escape, the other control
// characters, DEL, quotes, slashes and multi-byte characters.
std::string randomText(std::mt19937& random) {
    static const std::string pieces[] = {"a",      "Z",      " ",          "\"",  "\\",   "/",    "\b",
                                         "\f",     "\n",     "\r",         "\t",  "\x01", "\x1f", "\x7f",
                                         "\u00e9", "\u2028", "\U0001F600", "key", "0"};
    // Both ends of these distributions are included, hence the minus one. A length of 0 gives the
    // empty text, which also turns up as an object key.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 6);
    std::string s;
    for (auto n = length(random); n > 0; --n) s += pieces[pick(random)];
    return s;
}

json randomValue(std::mt19937& random, int depth) {
    // Kinds 6 and 7 are the containers. From depth 4 on only 0 to 5 can be drawn, so the recursion
    // ends.
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    switch (kind(random)) {
        case 0: return nullptr;
        case 1: return std::uniform_int_distribution<int>(0, 1)(random) == 1;
        case 2: return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(random);
        case 3: return std::uniform_int_distribution<std::uint64_t>(0, UINT64_MAX)(random);
        // The bounds keep these numbers finite, as JSON has no form for NaN or infinity.
        case 4: return std::uniform_real_distribution<double>(-1e12, 1e12)(random);
        case 5: return randomText(random);
        case 6: {
            json array = json::array();
            for (auto n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n)
                array.push_back(randomValue(random, depth + 1));
            return array;
        }
        default: {
            json object = json::object();
            // A key drawn twice overwrites its first value, so the object may hold fewer members
            // than were drawn.
            for (auto n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n)
                object[randomText(random)] = randomValue(random, depth + 1);
            return object;
        }
    }
}

}  // namespace

TEST(JsonWriter, WritesWhatTheLibraryWrites) {
    // Empty containers, nested ones, a bare string at the top, and doubles whose text is easy to
    // get wrong: 1.0 must stay a float, and -0.0 must keep its sign.
    const json fixed[] = {json::object(),
                          json::array(),
                          json{{"a", json::object()}, {"b", json::array()}},
                          json{{"n", 1.0}, {"m", 1e300}, {"k", -0.0}, {"x", 0.1}},
                          json("plain"),
                          json::array({json::array({json::array()})})};
    for (const auto& value : fixed) EXPECT_EQ(jsontext::pretty(value), libraryText(value)) << libraryText(value);
    // The seed is fixed, so the round number in a failure leads back to the same value on the next
    // run.
    std::mt19937 random(20261216u);
    for (int round = 0; round < 3000; ++round) {
        const json value = randomValue(random, 0);
        for (int indent : {2, 4}) {
            ASSERT_EQ(jsontext::pretty(value, indent), value.dump(indent, ' ', false, json::error_handler_t::strict))
                << "round " << round;
        }
    }
}

TEST(JsonWriter, RefusesTextsThatAreNotUTF8) {
    // In order: a byte UTF-8 never uses, a cut-off character in a key, a surrogate, three overlong
    // forms, a code point above U+10FFFF, and a character missing its last byte.
    for (const json& value :
         {json("a\xff"), json{{"k\xc3", 1}}, json::array({"ok", "\xed\xa0\x80"}), json("\xc0\xaf"),
          json("\xe0\x80\x80"), json("\xf0\x80\x80\x80"), json("\xf4\x90\x80\x80"), json("\xe2\x82")}) {
        EXPECT_THROW(libraryText(value), json::type_error);
        EXPECT_EQ(jsontext::pretty(value), std::nullopt);
    }
    // Random bytes: refused exactly where the library refuses them, written alike elsewhere.
    std::mt19937 random(7u);
    // Short strings keep both outcomes in play: a single byte is valid for 128 of its 256 values.
    // The draw is an int because the standard distribution does not support char types.
    std::uniform_int_distribution<int> byte(0, 255), length(1, 8);
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        for (int n = length(random); n > 0; --n) s.push_back(static_cast<char>(byte(random)));
        // Stays empty when the library throws, so the comparison below then demands a refusal.
        std::optional<std::string> expected;
        try {
            expected = libraryText(json(s));
        } catch (const json::type_error&) {
        }
        ASSERT_EQ(jsontext::pretty(json(s)), expected) << "round " << round;
    }
}
