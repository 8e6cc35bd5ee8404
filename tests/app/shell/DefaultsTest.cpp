/*
 * Checks that settings written through one Defaults object come back from a second one on the same
 * path with value and JSON kind unchanged, and that the standard store lies under XDG_CONFIG_HOME.
 * It then follows stored values into the bar's edge and the default permission mode, including
 * values of the wrong kind. The last test covers how the process environment and the user's home
 * are read. Store tests work in a TempDir, so no settings of the user are touched.
 */
#include "app/shell/Defaults.h"

#include "app/platform/ProcessEnvironment.h"
#include "app/bar/BarPanel.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pirok;
using nlohmann::json;
using pirok::testing::ScopedVariable;

namespace {

QString fileIn(const pirok::testing::TempDir& dir) { return QString::fromStdString((dir / "Pirok.conf").string()); }

}  // namespace

TEST(Defaults, ValuesKeepTheirTypeAcrossASaveAndALoad) {
    pirok::testing::TempDir dir;
    // Beside plain values the rows hold texts that could be mistaken for another kind, and
    // characters that configuration files often give a meaning of their own: quotes, comma,
    // semicolon, equals sign and backslash.
    const std::vector<std::pair<std::string, json>> values{
        {"bar.edge", "left"},
        {"chat.hotkey", false},
        {"text.true", "true"},  // a text that reads like a Boolean stays a text
        {"text.number", "49"},
        {"text.quoted", "say \"hi\", then; go = \\ ok"},
        {"text.unicode", "Grüße … \U0001F600"},
        {"text.empty", ""},
        {"number", 1179648},
        {"fraction", -2.5},
        {"chat.hotkey.combination", json{{"keyCode", 49}, {"modifiers", 1179648}}},
        {"list", json::array({"a", 1, true})},
        {"null", nullptr},
    };
    {
        Defaults defaults(fileIn(dir));
        for (const auto& [key, value] : values) defaults.set(key, value);
        // The length is given because a std::string built from the pointer alone would end at the
        // zero byte. The 15 bytes are 12 of JSON text, the zero byte, 0xFF, which is never valid
        // UTF-8, and the literal's own terminating zero.
        defaults.setData("remote.machines", std::string("[{\"id\":\"1\"}]\0\xFF", 15));
    }
    Defaults reread(fileIn(dir));
    for (const auto& [key, value] : values) {
        const auto stored = reread.value(key);
        // A stored null must come back as a present value holding null, not as a missing one. The
        // next lines dereference the result, hence ASSERT.
        ASSERT_TRUE(stored) << key;
        EXPECT_EQ(*stored, value) << key;
        EXPECT_STREQ(stored->type_name(), value.type_name()) << key;
    }
    EXPECT_EQ(reread.data("remote.machines"), std::string("[{\"id\":\"1\"}]\0\xFF", 15));
    EXPECT_EQ(reread.value("remote.machines"), std::nullopt);  // data is not a JSON value
    EXPECT_EQ(reread.data("bar.edge"), std::nullopt);          // a text is not data
    EXPECT_EQ(reread.string("bar.edge"), "left");
    // The typed getters do not convert: a Boolean read as a string and the text "true" read as a
    // Boolean both give nothing.
    EXPECT_EQ(reread.string("chat.hotkey"), std::nullopt);
    EXPECT_EQ(reread.boolean("chat.hotkey"), false);
    EXPECT_EQ(reread.boolean("text.true"), std::nullopt);
    EXPECT_EQ(reread.value("missing"), std::nullopt);

    reread.remove("bar.edge");
    // A new object must already see the removal while the one that made it is still open.
    EXPECT_EQ(Defaults(fileIn(dir)).value("bar.edge"), std::nullopt);
}

TEST(Defaults, StandardStoreFollowsXDGConfigHome) {
    pirok::testing::TempDir dir;
    const ScopedVariable config("XDG_CONFIG_HOME", dir.path().string());
    auto defaults = Defaults::standard();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->fileName().toStdString(), (dir / "Pirok/Pirok.conf").string());
    defaults->set("bar.edge", "right");
    // The store is still alive here, so set() has to create the directory and the file without
    // waiting for the destructor.
    EXPECT_TRUE(std::filesystem::exists(dir / "Pirok/Pirok.conf"));
    EXPECT_EQ(Defaults::standard()->string("bar.edge"), "right");
}

TEST(Defaults, StoredEdgeAndDefaultMode) {
    pirok::testing::TempDir dir;
    Defaults defaults(fileIn(dir));
    EXPECT_EQ(storedEdge(nullptr), std::nullopt);
    EXPECT_EQ(storedEdge(&defaults), std::nullopt);
    // Only the exact lower-case texts count; other texts and other JSON kinds give no edge.
    const std::pair<json, std::optional<BarPanel::Edge>> edges[] = {
        {"left", BarPanel::Edge::left}, {"right", BarPanel::Edge::right},
        {"Left", std::nullopt},         {"top", std::nullopt},
        {true, std::nullopt},           {json::array({"left"}), std::nullopt},
    };
    for (const auto& [stored, expected] : edges) {
        defaults.set("bar.edge", stored);
        EXPECT_EQ(storedEdge(&defaults), expected) << stored.dump();
    }

    // This differs from both auto_ and acceptEdits, so the result shows which path was taken. An
    // open store without a usable value gives auto_; without a store, or with PIROK_PORT set, the
    // caller's own value comes back even if a mode is stored.
    const auto unstored = PermissionMode::ask;
    EXPECT_EQ(defaultMode({}, &defaults, unstored), PermissionMode::auto_);  // nothing stored
    defaults.set("chat.permissionMode", "acceptEdits");
    EXPECT_EQ(defaultMode({}, &defaults, unstored), PermissionMode::acceptEdits);
    EXPECT_EQ(defaultMode({{"PIROK_PORT", "5000"}}, &defaults, unstored), unstored);
    EXPECT_EQ(defaultMode({}, nullptr, unstored), unstored);
    defaults.set("chat.permissionMode", true);
    EXPECT_EQ(defaultMode({}, &defaults, unstored), PermissionMode::auto_);
}

TEST(ProcessEnvironment, ReadsTheEnvironmentAndTheUser) {
    // Only the first equals sign separates the name from the value, so the later ones must
    // survive.
    const ScopedVariable scoped("PIROK_TEST_VARIABLE", "a=b=c");
    const auto environment = processEnvironment();
    EXPECT_EQ(variable(environment, "PIROK_TEST_VARIABLE"), "a=b=c");

    const auto user = currentUser({{"HOME", "/tmp/somewhere"}});
    EXPECT_EQ(user.home, "/tmp/somewhere");
    // A relative HOME is passed over just like a missing one.
    EXPECT_TRUE(currentUser({{"HOME", "relative"}}).home.is_absolute());  // from the password database
    EXPECT_TRUE(currentUser({}).home.is_absolute());
    EXPECT_TRUE(user.workingDirectory.is_absolute());
    ASSERT_TRUE(user.homeOf);
    EXPECT_EQ(user.homeOf("root"), std::filesystem::path("/root"));
    EXPECT_EQ(user.homeOf("no-such-user-here"), std::nullopt);
}
