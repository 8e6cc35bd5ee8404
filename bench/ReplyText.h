/*
 * Makes input text for the Markdown benchmarks; each function returns a new string and keeps
 * nothing between calls. Two of them draw words from a seeded generator, so the same arguments
 * give the same text on every run, and the others cut up or repeat what they are given. A
 * realistic reply can be passed on to become stream-json lines, which shows the cost of text
 * arriving in pieces.
 */
#pragma once
// Replies for the Markdown benchmarks: a realistic one of a given size (prose with inline
// markup, headings, lists, code, tables and quotes, as long replies have them) and the
// pathological inputs one line or one construct repeated.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

namespace pirok::bench {

// Appends whole sections until the text holds at least `bytes`, so it overshoots by up to one
// section: asking for 1 byte gives a complete section, asking for 0 an empty string.
inline std::string realisticReply(std::size_t bytes) {
    static const char* const words[] = {"the",   "build",  "passes",  "now",      "with",    "every",  "test",
                                        "été",   "—",      "file",    "function", "returns", "value",  "because",
                                        "cache", "is",     "stale",   "and",      "we",      "should", "update",
                                        "it",    "before", "release", "🧪"};
    std::mt19937 random(7);  // a fixed start value: the same reply every run
    auto sentence = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (i) s += ' ';
            // Drawn for each word: 0 to 3 choose bold, italic, code or a link and the other 36
            // values leave it plain, so about one word in ten carries markup.
            const int pick = static_cast<int>(random() % 40);
            const std::string w = words[random() % std::size(words)];
            if (pick == 0) {
                s += "**" + w + "**";
            } else if (pick == 1) {
                s += "*" + w + "*";
            } else if (pick == 2) {
                s += "`" + w + "()`";
            } else if (pick == 3) {
                s += "[" + w + "](https://example.com/" + w + ")";
            } else {
                s += w;
            }
        }
        return s + ".";
    };
    std::string out;
    int section = 0;
    while (out.size() < bytes) {
        out += "## Section " + std::to_string(++section) + "\n\n";
        out += sentence(40) + " " + sentence(30) + "\n" + sentence(25) + "\n\n";
        out += "- " + sentence(12) + "\n- " + sentence(9) + "\n  - " + sentence(7) + "\n- " + sentence(10) + "\n\n";
        out += "```cpp\n";
        for (int i = 0; i < 12; ++i)
            out += "    auto value" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
        out += "```\n\n";
        out += sentence(35) + "\n\n";
        out += "| Name | Value | Note |\n|:-----|------:|:----:|\n";
        for (int i = 0; i < 4; ++i)
            out += "| row " + std::to_string(i) + " | " + std::to_string(i * 17) + " | `ok` |\n";
        out += "\n> " + sentence(20) + "\n> " + sentence(12) + "\n\n";
        out += "1. " + sentence(10) + "\n2. " + sentence(10) + "\n\n";
    }
    return out;
}

// One long paragraph of prose on one line, of about `bytes`: sentences of plain words, without markup.
inline std::string prose(std::size_t bytes, unsigned salt) {
    static const char* const words[] = {"the",   "build",  "passes",  "now",      "with",    "every",  "test",
                                        "été",   "—",      "file",    "function", "returns", "value",  "because",
                                        "cache", "is",     "stale",   "and",      "we",      "should", "update",
                                        "it",    "before", "release", "which",    "then"};
    std::mt19937 random(salt);
    std::string out = "Then";
    // Leaves 12 bytes for a space, the longest word (8), a punctuation mark and the final full
    // stop, 11 at most: for 100 bytes the result has 89 to 98. The sum stands on the left because
    // `bytes - 12` would wrap round for small sizes.
    while (out.size() + 12 < bytes) {
        out += ' ';
        out += words[random() % std::size(words)];
        if (random() % 12 == 0) out += random() % 3 == 0 ? "," : ".";
    }
    return out + ".";
}

// The reply as claude streams it: one stream-json line per text delta of `deltaBytes`, cut on
// character boundaries.
inline std::string streamOf(const std::string& reply, std::size_t deltaBytes = 900) {
    std::string out;
    for (std::size_t at = 0; at < reply.size();) {
        // The cut moves back off UTF-8 continuation bytes, as dump() throws on a split character:
        // if an é fills bytes 899 and 900, the piece ends before 899 and the next begins with it.
        // `deltaBytes` must be at least 4, the longest character, so that each step advances.
        std::size_t end = std::min(reply.size(), at + deltaBytes);
        while (end < reply.size() && (static_cast<unsigned char>(reply[end]) & 0xC0) == 0x80) --end;
        nlohmann::json line = {{"type", "stream_event"},
                               {"event",
                                {{"type", "content_block_delta"},
                                 {"index", 0},
                                 {"delta", {{"type", "text_delta"}, {"text", reply.substr(at, end - at)}}}}},
                               {"session_id", "b7e2c1d0-1111-4222-8333-944455556666"},
                               {"parent_tool_use_id", nullptr},
                               {"uuid", "u-d"}};
        out += line.dump() + "\n";
        at = end;
    }
    return out;
}

// Adds whole pieces while they fit, then the tail on top of the limit: "ab", 5 and "x" give
// "ababx". `piece` must not be empty, or the loop would not end.
inline std::string repeated(const std::string& piece, std::size_t bytes, const std::string& tail = "") {
    std::string out;
    out.reserve(bytes + tail.size());
    while (out.size() + piece.size() <= bytes) out += piece;
    return out + tail;
}

}  // namespace pirok::bench
