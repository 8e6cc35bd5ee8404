/*
 * Checks StderrTail, which keeps the last 2048 bytes appended to it: bytes() gives them raw,
 * text() as valid UTF-8. The last two tests use one tail from several threads with no lock of
 * their own, for marking the end and for reading during appends.
 */
#include "app/platform/StderrTail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace pirok;

TEST(StderrTail, KeepsTheLastBytes) {
    StderrTail tail;
    EXPECT_EQ(tail.text(), "");
    EXPECT_FALSE(tail.finished());

    const std::string first(2000, 'a');
    tail.append(first);
    tail.append(std::string(48, 'b'));
    EXPECT_EQ(tail.bytes(), first + std::string(48, 'b'));  // exactly 2048: all kept
    tail.append("c");
    EXPECT_EQ(tail.bytes().size(), 2048u);
    EXPECT_EQ(tail.bytes(), std::string(1999, 'a') + std::string(48, 'b') + "c");  // the first byte went

    std::string big;
    for (int i = 0; i < 5000; ++i) big += static_cast<char>('0' + i % 10);
    tail.append(big);
    // A single append larger than the whole tail keeps only its own end, here from offset 2952 on.
    EXPECT_EQ(tail.bytes(), big.substr(5000 - 2048));
}

TEST(StderrTail, TextReplacesACharacterCutAtTheFront) {
    StderrTail tail;
    // That makes 2049 bytes, one too many; the lone second byte is no valid UTF-8, so text() puts
    // U+FFFD in its place.
    tail.append("\u00e9" + std::string(2047, 'x'));  // two bytes: only the second stays
    const std::string text = tail.text();
    EXPECT_EQ(text, "\uFFFD" + std::string(2047, 'x'));
}

TEST(StderrTail, OnlyTheFirstToMarkTheEndActs) {
    StderrTail tail;
    std::atomic<int> acted = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            if (tail.markFinished()) ++acted;
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(acted, 1);
    EXPECT_TRUE(tail.finished());
    EXPECT_FALSE(tail.markFinished());
}

TEST(StderrTail, AReaderSeesWholeChunksOnly) {
    StderrTail tail;
    std::atomic<bool> done = false;
    std::thread writer([&] {
        // Neighbouring chunks differ in their letter, so a change of letter marks a chunk's
        // border.
        for (int i = 0; i < 20000; ++i) tail.append(std::string(100, static_cast<char>('a' + i % 26)));
        done = true;
    });
    bool whole = true;
    while (!done && whole) {
        const std::string kept = tail.bytes();
        // From the end backwards, every run of one letter is a whole chunk; only the first may be cut.
        std::size_t end = kept.size();
        while (end > 0) {
            std::size_t start = end;
            while (start > 0 && kept[start - 1] == kept[end - 1]) --start;
            // A run that starts at 0 is the oldest and may be short: a full tail holds 20 chunks
            // and 48 bytes of another.
            if (start > 0 && end - start != 100) whole = false;
            end = start;
        }
    }
    writer.join();
    EXPECT_TRUE(whole);
}
