/*
 * Pins down how ssh target strings turn into RemoteMachine values. Validation gives the problem
 * with a target or nothing, and name() derives a display name from an accepted one. Two sources
 * then supply lists of machines: the environment, whose entries are trimmed, checked and
 * deduplicated, and a stored JSON list, used when the environment does not decide the matter. Both
 * skip bad entries instead of failing as a whole, and the expected lists spell out what survives.
 */
#include "core/remote/RemoteMachine.h"

#include <gtest/gtest.h>

using namespace pirok;
using Problem = RemoteMachine::TargetProblem;

// A target with nothing after its last @, such as "me@", is its own name, so the name does not
// come out empty. A port stays part of the name.
TEST(RemoteMachine, NameIsTheHostAfterTheLastAt) {
    const std::pair<const char*, const char*> cases[] = {
        {"me@box", "box"}, {"a@b@c", "c"}, {"me@", "me@"}, {"box", "box"}, {"me@box:2222", "box:2222"}};
    for (auto [target, name] : cases) EXPECT_EQ((RemoteMachine{"id", target}.name()), name) << target;
}

TEST(RemoteMachine, TargetValidation) {
    // std::nullopt means the target is accepted. The expected problem also fixes which kind is
    // reported: a leading dash is an option problem, since ssh would read such a target as one of
    // its options.
    const std::pair<std::string, std::optional<Problem>> cases[] = {
        {"", Problem::empty},
        {"-oProxyCommand=x", Problem::option},
        {"me@box", std::nullopt},
        {"me@box.example:22", std::nullopt},
        {"my box", Problem::invalidCharacter},
        {" box", Problem::invalidCharacter},
        {"box\t", Problem::invalidCharacter},
        {"box\nother", Problem::invalidCharacter},
        {"box\x01", Problem::invalidCharacter},
        {"box\u00a0x", Problem::invalidCharacter},
        // Shell metacharacters never reach an ssh configuration's ProxyCommand.
        {"box;reboot", Problem::invalidCharacter},
        {"$(id)@box", Problem::invalidCharacter},
        {"`id`", Problem::invalidCharacter},
        {"a'b", Problem::invalidCharacter},
        {"a\"b", Problem::invalidCharacter},
        {"a|b", Problem::invalidCharacter},
        {"a&b", Problem::invalidCharacter},
        {"a<b", Problem::invalidCharacter},
        {"a>b", Problem::invalidCharacter},
        {"a(b)", Problem::invalidCharacter},
        {"a\\b", Problem::invalidCharacter},
        // Format characters (Cf) that would hide or reorder what the user reads.
        {"box\u200b", Problem::invalidCharacter},
        {"b\u200cox", Problem::invalidCharacter},
        {"b\u200dox", Problem::invalidCharacter},
        {"b\u200eox", Problem::invalidCharacter},
        {"b\u200fox", Problem::invalidCharacter},
        {"me@\u202abox", Problem::invalidCharacter},
        {"me@\u202ebox", Problem::invalidCharacter},
        {"me@\u2066box", Problem::invalidCharacter},
        {"me@\u2069box", Problem::invalidCharacter},
        {"\ufeffbox", Problem::invalidCharacter},
        {"bo\u00adx", Problem::invalidCharacter},
        {"bo\u2060x", Problem::invalidCharacter},
        {"bo\U000e0001x", Problem::invalidCharacter},
        {"box\u0085", Problem::invalidCharacter},
        {"box\x7f", Problem::invalidCharacter},
        // Letters and marks of any script stay usable.
        {"me@b\u00f6x", std::nullopt},
        {"me@bo\u0308x", std::nullopt},
        {"\u6771\u4eac", std::nullopt},
    };
    for (const auto& [target, problem] : cases) EXPECT_EQ(RemoteMachine::validate(target), problem) << target;
    // A good target is not enough: an empty id is refused as well.
    EXPECT_FALSE(RemoteMachine::make("", "box"));
    EXPECT_TRUE(RemoteMachine::make("id", "box"));
}

TEST(RemoteMachine, ConfigurationFromTheEnvironment) {
    // Entries are split at commas and trimmed, then each is judged. "  me@a\t" becomes "me@a", the
    // blank entry vanishes without being reported, the second "b" is dropped as a duplicate, and
    // "-x" and "c d" go to rejected. The target doubles as the id.
    auto config = RemoteMachine::configuration({{"PIROK_MACHINES", "  me@a\t, ,b,-x,b,c d"}}, std::nullopt);
    const std::vector<RemoteMachine> expected{{"me@a", "me@a"}, {"b", "b"}};
    EXPECT_EQ(config.machines, expected);
    EXPECT_TRUE(config.fromEnvironment);
    EXPECT_EQ(config.rejected, (std::vector<std::string>{"-x", "c d"}));

    // Canonically equivalent entries are one machine: the first spelling wins.
    config = RemoteMachine::configuration({{"PIROK_MACHINES", "me@b\u00f6x,me@bo\u0308x, me@b\u00f6x"}}, std::nullopt);
    EXPECT_EQ(config.machines.size(), 1u);
    EXPECT_EQ(config.machines.at(0).id, "me@b\u00f6x");
    // The same pair in the other order keeps the decomposed spelling, so the kept target is the
    // user's own text and not a normalized form.
    config = RemoteMachine::configuration({{"PIROK_MACHINES", "me@bo\u0308x,me@b\u00f6x"}}, std::nullopt);
    ASSERT_EQ(config.machines.size(), 1u);
    EXPECT_EQ(config.machines.at(0).target, "me@bo\u0308x");
    EXPECT_TRUE(config.rejected.empty());
    // The repeated "a" is dropped silently, while the entry with the zero width space is reported
    // with its bytes unchanged.
    config = RemoteMachine::configuration({{"PIROK_MACHINES", "a,b\u200b,a"}}, std::nullopt);
    EXPECT_EQ(config.machines, (std::vector<RemoteMachine>{{"a", "a"}}));
    EXPECT_EQ(config.rejected, (std::vector<std::string>{"b\u200b"}));

    const std::string stored = R"([{"id":"1","target":"s"}])";
    // A variable that is set but empty still decides: the list is empty and the stored one is
    // ignored.
    config = RemoteMachine::configuration({{"PIROK_MACHINES", ""}}, stored);
    EXPECT_TRUE(config.machines.empty());
    EXPECT_TRUE(config.fromEnvironment);

    // A port in the environment is enough to leave the stored list out, even without
    // PIROK_MACHINES.
    config = RemoteMachine::configuration({{"PIROK_PORT", "5000"}}, stored);
    EXPECT_TRUE(config.machines.empty());
    EXPECT_TRUE(config.fromEnvironment);

    // An empty PIROK_PORT counts as unset, unlike an empty PIROK_MACHINES, so the stored list is
    // used.
    config = RemoteMachine::configuration({{"PIROK_PORT", ""}}, stored);
    EXPECT_EQ(config.machines, (std::vector<RemoteMachine>{{"1", "s"}}));
    EXPECT_FALSE(config.fromEnvironment);
}

TEST(RemoteMachine, StoredListDecodesWhatItCanAndRoundTrips) {
    // Only the second element survives, its extra key ignored. The others have an option as
    // target, are no object, have an empty id, or lack a target.
    const std::string stored =
        R"([{"id":"1","target":"-bad"},{"id":"2","target":"me@ok","extra":true},3,{"id":"","target":"x"},{"id":"4"}])";
    EXPECT_EQ(RemoteMachine::decode(stored), (std::vector<RemoteMachine>{{"2", "me@ok"}}));
    EXPECT_TRUE(RemoteMachine::decode(std::string("not json")).empty());
    // Text after a NUL byte still counts, so a valid list followed by a NUL and more is refused
    // instead of being read up to the NUL.
    EXPECT_TRUE(RemoteMachine::decode(std::string(R"([{"id":"1","target":"a"}])") + '\0' + "[]").empty());
    EXPECT_TRUE(RemoteMachine::decode(std::string(R"({"id":"1","target":"a"})")).empty());
    EXPECT_TRUE(RemoteMachine::decode(std::nullopt).empty());
    const std::vector<RemoteMachine> list{{"u1", "me@a"}, {"u2", "b"}};
    EXPECT_EQ(RemoteMachine::decode(RemoteMachine::encode(list)), list);
}
