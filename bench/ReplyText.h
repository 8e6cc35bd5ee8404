#pragma once
// Replies for the Markdown benchmarks: a realistic one of a given size (prose with inline
// markup, headings, lists, code, tables and quotes, as long replies have them) and the
// pathological inputs one line or one construct repeated.
#include <cstddef>
#include <random>
#include <string>

namespace pirok::bench {

inline std::string realisticReply(std::size_t bytes) {
    static const char* const words[] = {"the", "build", "passes", "now", "with", "every", "test", "été", "—",
                                        "file", "function", "returns", "value", "because", "cache", "is", "stale",
                                        "and", "we", "should", "update", "it", "before", "release", "🧪"};
    std::mt19937 random(7);  // a fixed start value: the same reply every run
    auto sentence = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (i) s += ' ';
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
        for (int i = 0; i < 12; ++i) out += "    auto value" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
        out += "```\n\n";
        out += sentence(35) + "\n\n";
        out += "| Name | Value | Note |\n|:-----|------:|:----:|\n";
        for (int i = 0; i < 4; ++i) out += "| row " + std::to_string(i) + " | " + std::to_string(i * 17) + " | `ok` |\n";
        out += "\n> " + sentence(20) + "\n> " + sentence(12) + "\n\n";
        out += "1. " + sentence(10) + "\n2. " + sentence(10) + "\n\n";
    }
    return out;
}

inline std::string repeated(const std::string& piece, std::size_t bytes, const std::string& tail = "") {
    std::string out;
    out.reserve(bytes + tail.size());
    while (out.size() + piece.size() <= bytes) out += piece;
    return out + tail;
}

}  // namespace pirok::bench
