#include "core/remote/RemoteMachine.h"

#include <gtest/gtest.h>

using namespace pirok;
using Problem = RemoteMachine::TargetProblem;

TEST(RemoteMachine, NameIsTheHostAfterTheLastAt) {
    const std::pair<const char*, const char*> cases[] = {
        {"me@box", "box"}, {"a@b@c", "c"}, {"me@", "me@"}, {"box", "box"}, {"me@box:2222", "box:2222"}};
    for (auto [target, name] : cases) EXPECT_EQ((RemoteMachine{"id", target}.name()), name) << target;
}

TEST(RemoteMachine, TargetValidation) {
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
    };
    for (const auto& [target, problem] : cases) EXPECT_EQ(RemoteMachine::validate(target), problem) << target;
    EXPECT_FALSE(RemoteMachine::make("", "box"));
    EXPECT_TRUE(RemoteMachine::make("id", "box"));
}

TEST(RemoteMachine, ConfigurationFromTheEnvironment) {
    auto config = RemoteMachine::configuration({{"PIROK_MACHINES", "  me@a\t, ,b,-x,b,c d"}}, std::nullopt);
    const std::vector<RemoteMachine> expected{{"me@a", "me@a"}, {"b", "b"}};
    EXPECT_EQ(config.machines, expected);
    EXPECT_TRUE(config.fromEnvironment);
    EXPECT_EQ(config.rejected, (std::vector<std::string>{"-x", "c d"}));

    const std::string stored = R"([{"id":"1","target":"s"}])";
    config = RemoteMachine::configuration({{"PIROK_MACHINES", ""}}, stored);
    EXPECT_TRUE(config.machines.empty());
    EXPECT_TRUE(config.fromEnvironment);

    config = RemoteMachine::configuration({{"PIROK_PORT", "5000"}}, stored);
    EXPECT_TRUE(config.machines.empty());
    EXPECT_TRUE(config.fromEnvironment);

    config = RemoteMachine::configuration({{"PIROK_PORT", ""}}, stored);
    EXPECT_EQ(config.machines, (std::vector<RemoteMachine>{{"1", "s"}}));
    EXPECT_FALSE(config.fromEnvironment);
}

TEST(RemoteMachine, StoredListDecodesWhatItCanAndRoundTrips) {
    const std::string stored =
        R"([{"id":"1","target":"-bad"},{"id":"2","target":"me@ok","extra":true},3,{"id":"","target":"x"},{"id":"4"}])";
    EXPECT_EQ(RemoteMachine::decode(stored), (std::vector<RemoteMachine>{{"2", "me@ok"}}));
    EXPECT_TRUE(RemoteMachine::decode(std::string("not json")).empty());
    EXPECT_TRUE(RemoteMachine::decode(std::string(R"({"id":"1","target":"a"})")).empty());
    EXPECT_TRUE(RemoteMachine::decode(std::nullopt).empty());
    const std::vector<RemoteMachine> list{{"u1", "me@a"}, {"u2", "b"}};
    EXPECT_EQ(RemoteMachine::decode(RemoteMachine::encode(list)), list);
}
