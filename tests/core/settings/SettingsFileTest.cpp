#include "core/settings/SettingsFile.h"

#include "support/SettingsPrinters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>

using namespace pirok;
using nlohmann::json;
using SettingsFile::Failure;
using SettingsFile::Outcome;
namespace fs = std::filesystem;
using pirok::testing::identity;
using pirok::testing::names;
using pirok::testing::readFile;
using pirok::testing::sameFile;
using pirok::testing::TempDir;

namespace {

bool hasTemporaryFile(const fs::path& folder) {
    const auto all = names(folder);
    return std::any_of(all.begin(), all.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

SettingsFile::Change setting(const std::string& key, json value) {
    return [key, value](const json& s) {
        json out = s;
        out[key] = value;
        return out;
    };
}

const SettingsFile::Change identityChange = [](const json& s) { return s; };

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(SettingsFile, ParsesOnlyBlankTextOrAnObject) {
    struct Case {
        std::string bytes;
        std::optional<json> expected;  // none: malformed
    };
    const Case cases[] = {
        {"", json::object()},
        {" \n\t\r\n", json::object()},
        {"\u2028\u00a0\u3000\n", json::object()},  // Unicode white space counts as blank
        {"{}", json::object()},
        {"  {\"a\": [1, {\"b\": null}], \"c\": \"x\\/y\"}\n", json{{"a", {1, {{"b", nullptr}}}}, {"c", "x/y"}}},
        {"[]", std::nullopt},
        {"\"text\"", std::nullopt},
        {"null", std::nullopt},
        {"3", std::nullopt},
        {"true", std::nullopt},
        {"{\"a\": 1", std::nullopt},
        {"{\"a\": 1} {}", std::nullopt},
        {std::string("{\"a\": 1}\0{\"b\": 2}", 17), std::nullopt},  // JSON never holds a NUL byte
        {std::string("{\"a\": 1}\0", 9), std::nullopt},
        {std::string("{\"a\": \"x\0y\"}", 12), std::nullopt},
        {"{\"a\": \"x\\u0000y\"}", json{{"a", std::string("x\0y", 3)}}},  // written as an escape it is text
        {"{\"a\": 1e400}", std::nullopt},                                 // cannot be held without changing it
        {"{\"a\": \"\xff\xfe\"}", std::nullopt},                          // not UTF-8
        {"\xff", std::nullopt},
        {"// comment\n{}", std::nullopt},
        {std::string(600, '[') + std::string(600, ']'), std::nullopt},
        {"{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", std::nullopt},  // too deep to handle
    };
    for (const auto& c : cases) {
        const auto parsed = SettingsFile::parse(c.bytes);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << c.bytes;
            EXPECT_EQ(*parsed, *c.expected) << c.bytes;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.bytes;
            EXPECT_EQ(parsed.error(), Failure::malformed) << c.bytes;
        }
    }
    EXPECT_EQ(SettingsFile::parse(std::nullopt).value(), json::object());
    const std::string deepButFine = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_TRUE(SettingsFile::parse(deepButFine).has_value());
}

// The depth limit is found on the bytes: a long flat list is parsed whole (6 000 empty objects
// cost the callback parser the square of their number), brackets inside strings do not count,
// and 512 levels are the most a file may nest.
TEST(SettingsFile, LongListsParseAndOnlyDeepNestingIsRefused) {
    std::string flat = R"({"x":[)";
    for (int i = 0; i < 6000; ++i) flat += i == 0 ? "{}" : ",{}";
    flat += "]}";
    const auto parsed = SettingsFile::parse(flat);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["x"].size(), 6000u);
    EXPECT_EQ((*parsed)["x"][5999], json::object());

    const auto nested = [](int levels) {  // the outer object is the first level
        return "{\"a\":" + std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    EXPECT_TRUE(SettingsFile::parse(nested(512)).has_value());
    const auto tooDeep = SettingsFile::parse(nested(513));
    ASSERT_FALSE(tooDeep.has_value());
    EXPECT_EQ(tooDeep.error(), Failure::malformed);
    const std::string inText = "{\"a\":\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\"}";
    EXPECT_EQ(SettingsFile::parse(inText).value()["a"].get<std::string>().size(), 1201u);
}

TEST(SettingsFile, MalformedFilesAreNeverTouched) {
    TempDir home;
    for (const std::string bytes : {"[]", "\"text\"", "null", "{broken", "{\"a\":1,}"}) {
        const auto file = home.write(".claude/settings.json", bytes);
        EXPECT_EQ(SettingsFile::read(file).error(), Failure::malformed) << bytes;
        EXPECT_EQ(SettingsFile::apply(file, setting("k", 1)).error(), Failure::malformed) << bytes;
        EXPECT_EQ(readFile(file), bytes);
        EXPECT_EQ(names(file.parent_path()), std::set<std::string>{"settings.json"});
    }
}

TEST(SettingsFile, MissingFolderIsNoDirectory) {
    TempDir home;
    const auto inMissing = home / ".codex" / "hooks.json";
    EXPECT_EQ(SettingsFile::read(inMissing).error(), Failure::noDirectory);
    EXPECT_EQ(SettingsFile::apply(inMissing, setting("k", 1)).error(), Failure::noDirectory);
    EXPECT_FALSE(fs::exists(home / ".codex"));

    home.write(".codex", "a file where the folder should be");
    EXPECT_EQ(SettingsFile::read(inMissing).error(), Failure::noDirectory);
    EXPECT_EQ(SettingsFile::apply(inMissing, setting("k", 1)).error(), Failure::noDirectory);
}

TEST(SettingsFile, MissingFileIsEmptyAndCreatedPrivateWithoutBackup) {
    TempDir home;
    fs::create_directories(home / ".claude");
    const auto file = home / ".claude" / "settings.json";
    EXPECT_EQ(SettingsFile::read(file).value(), json::object());

    EXPECT_EQ(SettingsFile::apply(file, identityChange).value(), Outcome::unchanged);
    EXPECT_TRUE(names(home / ".claude").empty());

    const UmaskScope permissive(0);
    EXPECT_EQ(SettingsFile::apply(file, setting("model", "opus")).value(), Outcome::written);
    EXPECT_EQ(readFile(file), "{\n  \"model\": \"opus\"\n}");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(names(home / ".claude"), std::set<std::string>{"settings.json"});  // no backup of nothing
}

TEST(SettingsFile, EncodesSortedPrettyTextWithPlainSlashes) {
    const json value = json::parse(
        R"({"z": {"b": [1, 2.5, true, null], "a": "http://x/y"}, "A": "é ✓", "m": {}, "e": []})");
    EXPECT_EQ(SettingsFile::encode(value).value(),
              "{\n"
              "  \"A\": \"é ✓\",\n"
              "  \"e\": [],\n"
              "  \"m\": {},\n"
              "  \"z\": {\n"
              "    \"a\": \"http://x/y\",\n"
              "    \"b\": [\n"
              "      1,\n"
              "      2.5,\n"
              "      true,\n"
              "      null\n"
              "    ]\n"
              "  }\n"
              "}");
    EXPECT_EQ(SettingsFile::encode(json("\xff")).error(), Failure::unwritable);
    EXPECT_EQ(SettingsFile::encode(json(nullptr)).value(), "null");
}

TEST(SettingsFile, AnEqualResultWritesNothing) {
    TempDir home;
    // The user's own formatting and key order; numbers written differently but equal.
    const std::string bytes = "{\"b\":1.0,   \"a\" : [ 1, 2 ],\n\"c\":{\"y\":\"/p\",\"x\":0}}\n";
    const auto file = home.write(".claude/settings.json", bytes);
    ::chmod(file.c_str(), 0644);
    const auto before = identity(file);
    const SettingsFile::Change rebuilds = [](const json& s) {
        json out = json::object();
        out["c"] = s["c"];
        out["a"] = json::array({1, 2});
        out["b"] = 1;  // an integer equal to 1.0
        return out;
    };
    bool hooksRan = false;
    const auto outcome = SettingsFile::apply(
        file, [&] { hooksRan = true; },
        [&](const json&, SettingsFile::Mode) -> std::expected<void, Failure> {
            hooksRan = true;
            return {};
        },
        rebuilds);
    EXPECT_EQ(outcome.value(), Outcome::unchanged);
    EXPECT_FALSE(hooksRan);
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_TRUE(sameFile(before, identity(file)));
    EXPECT_EQ(names(file.parent_path()), std::set<std::string>{"settings.json"});
}

TEST(SettingsFile, RewritesKeepingUnknownKeysAndTheFileMode) {
    const unsigned modes[] = {0600, 0640, 0644, 0664, 0400, 0755};
    const UmaskScope usual(022);  // would turn a fresh 0664 file into 0644
    for (unsigned mode : modes) {
        TempDir home;
        const auto file = home.write(".claude/settings.json",
                                     R"({"env": {"API_KEY": "secret"}, "x": [1, {"y": "/z"}]})");
        ::chmod(file.c_str(), mode);
        EXPECT_EQ(SettingsFile::apply(file, setting("model", "opus")).value(), Outcome::written);
        EXPECT_EQ(modeOf(file), mode) << std::oct << mode;
        EXPECT_EQ(modeOf(SettingsFile::backupLocation(file)), mode) << std::oct << mode;
        EXPECT_EQ(readFile(file),
                  "{\n  \"env\": {\n    \"API_KEY\": \"secret\"\n  },\n  \"model\": \"opus\",\n"
                  "  \"x\": [\n    1,\n    {\n      \"y\": \"/z\"\n    }\n  ]\n}");
        EXPECT_FALSE(hasTemporaryFile(file.parent_path()));
    }
}

TEST(SettingsFile, BacksUpOnceAndNeverOverwritesTheBackup) {
    TempDir home;
    const std::string original = "{ \"user\" : \"formatting\" }\n";
    const auto file = home.write(".claude/settings.json", original);
    ::chmod(file.c_str(), 0640);
    const auto backup = home / ".claude" / "settings.json.pirok.bak";

    EXPECT_EQ(SettingsFile::apply(file, setting("a", 1)).value(), Outcome::written);
    EXPECT_EQ(readFile(backup), original);
    EXPECT_EQ(modeOf(backup), 0640u);

    // Another program changes the file; the next change still leaves the first backup alone.
    home.write(".claude/settings.json", "{\"other\": true}");
    EXPECT_EQ(SettingsFile::apply(file, setting("b", 2)).value(), Outcome::written);
    EXPECT_EQ(readFile(backup), original);
    EXPECT_EQ(SettingsFile::read(file).value(), (json{{"other", true}, {"b", 2}}));
    EXPECT_EQ(names(home / ".claude"), (std::set<std::string>{"settings.json", "settings.json.pirok.bak"}));
}

TEST(SettingsFile, AFileAtTheBackupNameIsLeftAlone) {
    TempDir home;
    const auto file = home.write(".claude/settings.json", "{}");
    const auto backup = home.write(".claude/settings.json.pirok.bak", "an older backup");
    EXPECT_EQ(SettingsFile::apply(file, setting("a", 1)).value(), Outcome::written);
    EXPECT_EQ(readFile(backup), "an older backup");
    EXPECT_EQ(SettingsFile::read(file).value(), (json{{"a", 1}}));
    EXPECT_FALSE(hasTemporaryFile(home / ".claude"));
}

// Without a backup there is no rewrite: whatever stands at the backup's name that is not a file
// means that none can be made, and the settings file stays as it was.
TEST(SettingsFile, NoRewriteWhenNoBackupCanBeMade) {
    const std::vector<std::pair<const char*, std::function<void(const TempDir&, const fs::path&)>>> cases = {
        {"a folder", [](const TempDir&, const fs::path& b) { fs::create_directory(b); }},
        {"a folder holding a file",
         [](const TempDir&, const fs::path& b) {
             fs::create_directory(b);
             std::ofstream(b / "inside") << "x";
         }},
        {"a dangling link", [](const TempDir& home, const fs::path& b) { fs::create_symlink(home / "elsewhere", b); }},
        {"a link to a file",
         [](const TempDir& home, const fs::path& b) { fs::create_symlink(home.write("real", "backup?"), b); }},
        {"a link to a folder",
         [](const TempDir& home, const fs::path& b) {
             fs::create_directories(home / "dir");
             fs::create_symlink(home / "dir", b);
         }},
        {"a pipe", [](const TempDir&, const fs::path& b) { ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0); }},
    };
    for (const auto& [what, make] : cases) {
        TempDir home;
        const std::string original = "{\"user\": true}";
        const auto file = home.write(".claude/settings.json", original);
        const auto backup = SettingsFile::backupLocation(file);
        make(home, backup);
        const auto before = identity(file);
        const auto outcome = SettingsFile::apply(file, setting("a", 1));
        ASSERT_FALSE(outcome.has_value()) << what;
        EXPECT_EQ(outcome.error(), Failure::unwritable) << what;
        EXPECT_EQ(readFile(file), original) << what;
        EXPECT_TRUE(sameFile(before, identity(file))) << what;
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(backup))) << what;
        EXPECT_FALSE(fs::exists(home / "elsewhere")) << what;
        EXPECT_FALSE(hasTemporaryFile(home / ".claude")) << what;
    }
}

TEST(SettingsFile, FollowsLinksToTheTargetAndKeepsTheLink) {
    TempDir home;
    const std::string original = "{\"keep\": 1}";
    const auto target = home.write("dotfiles/claude/settings.json", original);
    fs::create_directories(home / ".claude");
    // A relative link to a relative link: both stay links, the final target is edited.
    fs::create_symlink("dotfiles/claude/settings.json", home / "middle.json");
    fs::create_symlink("../middle.json", home / ".claude" / "settings.json");
    const auto link = home / ".claude" / "settings.json";

    EXPECT_EQ(SettingsFile::read(link).value(), (json{{"keep", 1}}));
    EXPECT_EQ(SettingsFile::apply(link, setting("a", "b")).value(), Outcome::written);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(home / "middle.json"));
    EXPECT_EQ(fs::read_symlink(link), "../middle.json");
    EXPECT_EQ(SettingsFile::read(target).value(), (json{{"keep", 1}, {"a", "b"}}));
    EXPECT_EQ(readFile(home / "dotfiles/claude/settings.json.pirok.bak"), original);
    EXPECT_EQ(names(home / ".claude"), std::set<std::string>{"settings.json"});  // nothing next to the link
    EXPECT_FALSE(hasTemporaryFile(home / "dotfiles/claude"));

    // A linked folder works the same way.
    fs::remove(link);
    fs::remove_all(home / ".claude");
    fs::create_symlink(home / "dotfiles/claude", home / ".claude");
    EXPECT_EQ(SettingsFile::apply(home / ".claude/settings.json", setting("c", 3)).value(), Outcome::written);
    EXPECT_EQ(SettingsFile::read(target).value()["c"], 3);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
}

TEST(SettingsFile, ALinkThatCannotBeFollowedIsUnreadable) {
    TempDir home;
    fs::create_directories(home / ".claude");
    const auto link = home / ".claude" / "settings.json";
    fs::create_symlink(home / "missing" / "settings.json", link);
    EXPECT_EQ(SettingsFile::read(link).error(), Failure::unreadable);
    EXPECT_EQ(SettingsFile::apply(link, setting("a", 1)).error(), Failure::unreadable);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(home / "missing"));
    EXPECT_EQ(names(home / ".claude"), std::set<std::string>{"settings.json"});

    fs::create_directories(home / "missing");  // the folder exists, the file does not: still a dangling link
    EXPECT_EQ(SettingsFile::apply(link, setting("a", 1)).error(), Failure::unreadable);
    EXPECT_TRUE(names(home / "missing").empty());

    fs::remove(link);
    fs::create_symlink("settings.json", link);  // a loop
    EXPECT_EQ(SettingsFile::read(link).error(), Failure::unreadable);
    EXPECT_EQ(SettingsFile::apply(link, setting("a", 1)).error(), Failure::unreadable);
}

TEST(SettingsFile, WhatIsNotAFileIsUnreadable) {
    TempDir home;
    fs::create_directories(home / ".claude" / "settings.json");
    EXPECT_EQ(SettingsFile::read(home / ".claude/settings.json").error(), Failure::unreadable);
    const auto pipe = home / ".codex" / "hooks.json";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(SettingsFile::read(pipe).error(), Failure::unreadable);  // and does not wait for a writer
    EXPECT_EQ(SettingsFile::apply(pipe, setting("a", 1)).error(), Failure::unreadable);
}

TEST(SettingsFile, RefusesAChangeMadeBetweenReadAndWrite) {
    struct Case {
        const char* name;
        std::optional<std::string> initial;  // none: no file at first
        std::function<void(const fs::path&)> meanwhile;
        Failure expected;
        bool backupExpected;
    };
    const Case cases[] = {
        {"rewritten", "{\"a\": 0}", [](const fs::path& f) { std::ofstream(f) << "{\"a\": 9}"; },
         Failure::changedUnderneath, true},
        {"same settings, other bytes", "{\"a\": 0}", [](const fs::path& f) { std::ofstream(f) << "{ \"a\": 0 }"; },
         Failure::changedUnderneath, true},
        {"deleted", "{\"a\": 0}", [](const fs::path& f) { fs::remove(f); }, Failure::changedUnderneath, true},
        {"appeared", std::nullopt, [](const fs::path& f) { std::ofstream(f) << "{}"; }, Failure::changedUnderneath,
         false},
        {"became a folder", "{}",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         Failure::unreadable, true},
        {"folder removed", "{}", [](const fs::path& f) { fs::remove_all(f.parent_path()); }, Failure::noDirectory,
         false},
    };
    for (const auto& c : cases) {
        TempDir home;
        fs::create_directories(home / ".claude");
        const auto file = home / ".claude" / "settings.json";
        if (c.initial) home.write(".claude/settings.json", *c.initial);
        bool backUpRan = false;
        const auto outcome = SettingsFile::apply(
            file, [&] { c.meanwhile(file); },
            [&](const json&, SettingsFile::Mode) -> std::expected<void, Failure> {
                backUpRan = true;
                return {};
            },
            setting("a", 1));
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), c.expected) << c.name;
        EXPECT_FALSE(backUpRan) << c.name;
        if (fs::is_directory(home / ".claude")) {
            EXPECT_FALSE(hasTemporaryFile(home / ".claude")) << c.name;
            EXPECT_EQ(fs::exists(home / ".claude/settings.json.pirok.bak"), c.backupExpected) << c.name;
            if (c.backupExpected) {
                EXPECT_EQ(readFile(home / ".claude/settings.json.pirok.bak"), *c.initial) << c.name;
            }
        }
    }
    // The other writer's content survives.
    TempDir home;
    const auto file = home.write(".claude/settings.json", "{\"a\": 0}");
    const auto outcome = SettingsFile::apply(
        file, [&] { std::ofstream(file) << "{\"theirs\": true}"; }, nullptr, setting("a", 1));
    EXPECT_EQ(outcome.error(), Failure::changedUnderneath);
    EXPECT_EQ(readFile(file), "{\"theirs\": true}");
}

// The new content is written and synced beside the file before the file is read again, and the
// rename follows that read at once: an edit landing while the new content is being written (the
// moment the hook stands for) is seen, whatever form it takes.
TEST(SettingsFile, AnEditWhileTheNewContentIsWrittenIsSeen) {
    struct Case {
        const char* name;
        std::string initial;
        std::function<void(const fs::path&)> meanwhile;
        std::string left;  // what the file holds afterwards: the other program's content
    };
    const Case cases[] = {
        {"rewritten in place", "{\"user\": 1}", [](const fs::path& f) { std::ofstream(f) << "{\"user\": 2}"; },
         "{\"user\": 2}"},
        // An editor that truncates and then writes in place, caught between the two.
        {"truncated in place", "{\"user\": 1}", [](const fs::path& f) { fs::resize_file(f, 0); }, ""},
        {"a file that was blank gets its content", "", [](const fs::path& f) { std::ofstream(f) << "{\"user\": 1}"; },
         "{\"user\": 1}"},
        {"replaced by another file with the same bytes", "{\"user\": 1}",
         [](const fs::path& f) {
             std::ofstream(f.string() + ".new") << "{\"user\": 1}";
             fs::rename(f.string() + ".new", f);
         },
         "{\"user\": 1}"},
    };
    for (const auto& c : cases) {
        TempDir home;
        const auto file = home.write(".claude/settings.json", c.initial);
        json changed = SettingsFile::parse(c.initial).value();
        changed["a"] = 1;
        const auto expectedNew = SettingsFile::encode(changed);
        bool sawNewContent = false;
        const auto outcome = SettingsFile::apply(
            file,
            [&] {
                // The new content is on the disk already, under a temporary name.
                for (const auto& n : names(file.parent_path())) {
                    if (n.ends_with(".tmp") && readFile(file.parent_path() / n) == expectedNew.value()) {
                        sawNewContent = true;
                    }
                }
                c.meanwhile(file);
            },
            nullptr, setting("a", 1));
        EXPECT_TRUE(sawNewContent) << c.name;
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), Failure::changedUnderneath) << c.name;
        EXPECT_EQ(readFile(file), c.left) << c.name;
        EXPECT_FALSE(hasTemporaryFile(file.parent_path())) << c.name;
    }
}

// Writing the caller's backup takes a sync of its own: an edit landing meanwhile is seen too.
TEST(SettingsFile, AnEditWhileTheCallersBackupIsWrittenIsSeen) {
    TempDir home;
    const auto file = home.write(".claude/settings.json", "{\"user\": 1}");
    const auto outcome = SettingsFile::apply(
        file, nullptr,
        [&](const json&, SettingsFile::Mode) -> std::expected<void, Failure> {
            std::ofstream(file) << "{\"user\": 2}";
            return {};
        },
        setting("a", 1));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Failure::changedUnderneath);
    EXPECT_EQ(readFile(file), "{\"user\": 2}");
    EXPECT_FALSE(hasTemporaryFile(file.parent_path()));
}

// The new file and the one-time backup keep the owner and group of the file they stand in for,
// where the process may set them: any as root, else a group of the process's own.
TEST(SettingsFile, TheOwnerAndGroupOfTheFileAreKept) {
    uid_t user = ::geteuid();
    gid_t group = 0;
    if (user == 0) {
        user = 4242;
        group = 4343;
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(
            static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (other == groups.end()) GTEST_SKIP() << "no second group to give the file";
        group = *other;
    }
    TempDir home;
    const auto file = home.write(".claude/settings.json", "{\"user\": 1}");
    ASSERT_EQ(::chown(file.c_str(), user, group), 0);
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(SettingsFile::apply(file, setting("a", 1)).value(), Outcome::written);
    for (const auto& written : {file, SettingsFile::backupLocation(file)}) {
        struct stat st {};
        ASSERT_EQ(::lstat(written.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user) << written;
        EXPECT_EQ(st.st_gid, group) << written;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << written;
    }
    EXPECT_EQ(SettingsFile::read(file).value(), (json{{"user", 1}, {"a", 1}}));
}

// Someone else's file that the process may write through its group: the new file is the
// process's own, but keeps the group. Needs root to set the scene, then runs as another user.
TEST(SettingsFile, AnotherUsersFileKeepsItsGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    TempDir home;
    fs::create_directories(home / ".claude");
    ::chmod(home.path().c_str(), 0755);
    ::chmod((home / ".claude").c_str(), 0777);
    const auto file = home.write(".claude/settings.json", "{\"user\": 1}");
    ASSERT_EQ(::chown(file.c_str(), 4000, 4343), 0);
    ::chmod(file.c_str(), 0664);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const gid_t groups[] = {4343};
        if (::setgroups(1, groups) != 0 || ::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(2);
        const auto outcome = SettingsFile::apply(file, setting("a", 1));
        ::_exit(outcome && *outcome == Outcome::written ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(SettingsFile::read(file).value(), (json{{"user", 1}, {"a", 1}}));
}

TEST(SettingsFile, TheBackUpActionSeesTheSettingsAsReadAndCanStopTheWrite) {
    TempDir home;
    const auto file = home.write(".claude/settings.json", "{\"a\": 0}");
    ::chmod(file.c_str(), 0640);
    std::vector<std::string> order;
    const auto failing = SettingsFile::apply(
        file, [&] { order.push_back("beforeWrite"); },
        [&](const json& asRead, SettingsFile::Mode mode) -> std::expected<void, Failure> {
            order.push_back("backUp");
            EXPECT_EQ(asRead, (json{{"a", 0}}));
            EXPECT_EQ(static_cast<unsigned>(mode), 0640u);
            EXPECT_TRUE(fs::exists(home / ".claude/settings.json.pirok.bak"));  // the one-time backup came first
            return std::unexpected(Failure::unwritable);
        },
        setting("a", 1));
    EXPECT_EQ(failing.error(), Failure::unwritable);
    EXPECT_EQ(order, (std::vector<std::string>{"beforeWrite", "backUp"}));
    EXPECT_EQ(readFile(file), "{\"a\": 0}");
    EXPECT_FALSE(hasTemporaryFile(file.parent_path()));
}

// Writes fail once a file would pass `limit` bytes: a full disk, for the writing process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit now = old_;
        now.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

TEST(SettingsFile, AFailedWriteLeavesTheFileAndNoTemporaryFile) {
    // The new content does not fit.
    {
        TempDir home;
        const auto file = home.write(".claude/settings.json", "{}");
        const FileSizeLimit limit(4096);
        EXPECT_EQ(SettingsFile::apply(file, setting("big", std::string(10000, 'x'))).error(), Failure::unwritable);
        EXPECT_EQ(readFile(file), "{}");
        EXPECT_EQ(names(file.parent_path()), (std::set<std::string>{"settings.json", "settings.json.pirok.bak"}));
    }
    // The one-time backup does not fit: no partial backup stays, nothing is written.
    {
        TempDir home;
        const std::string big = "{\"big\": \"" + std::string(10000, 'x') + "\"}";
        const auto file = home.write(".claude/settings.json", big);
        const FileSizeLimit limit(4096);
        EXPECT_EQ(SettingsFile::apply(file, [](const json&) { return json::object(); }).error(), Failure::unwritable);
        EXPECT_EQ(readFile(file), big);
        EXPECT_EQ(names(file.parent_path()), std::set<std::string>{"settings.json"});
    }
}

TEST(SettingsFile, ReplaceWritesAtomicallyOrLeavesNothing) {
    TempDir home;
    const auto target = home / "file";
    ASSERT_TRUE(SettingsFile::replace(target, "one", static_cast<SettingsFile::Mode>(0640)).has_value());
    EXPECT_EQ(readFile(target), "one");
    EXPECT_EQ(modeOf(target), 0640u);

    // A link at the target is replaced, not written through.
    const auto outside = home.write("outside", "untouched");
    fs::create_symlink(outside, home / "link");
    ASSERT_TRUE(SettingsFile::replace(home / "link", "two", SettingsFile::newFileMode).has_value());
    EXPECT_FALSE(fs::is_symlink(home / "link"));
    EXPECT_EQ(readFile(outside), "untouched");

    // A folder that cannot take the file, a missing folder.
    fs::create_directories(home / "full" / "inside");
    EXPECT_EQ(SettingsFile::replace(home / "full", "three", SettingsFile::newFileMode).error(), Failure::unwritable);
    EXPECT_EQ(SettingsFile::replace(home / "none" / "file", "four", SettingsFile::newFileMode).error(),
              Failure::unwritable);
    EXPECT_EQ(names(home.path()), (std::set<std::string>{"file", "full", "link", "outside"}));
    EXPECT_TRUE(fs::is_directory(home / "full" / "inside"));
}

// A writer killed at any moment leaves the old file or the new one, and a backup that is either
// absent or whole.
TEST(SettingsFile, AKilledWriterLeavesTheOldOrTheNewFile) {
    TempDir home;
    const auto file = home / ".claude" / "settings.json";
    const auto backup = SettingsFile::backupLocation(file);
    fs::create_directories(file.parent_path());

    // Large enough that writing it takes many pages.
    json groups = json::array();
    for (int i = 0; i < 200; ++i) {
        groups.push_back({{"matcher", "Tool" + std::to_string(i)},
                          {"hooks", {{{"type", "command"}, {"command", "/usr/bin/tool --n " + std::to_string(i)}}}}});
    }
    const std::string original = "{ \"round\": 0, \"hooks\": {\"PreToolUse\": " + groups.dump() + "} }\n";
    json one = json::parse(original), two = one;
    one["round"] = 1;
    two["round"] = 2;
    const std::set<std::string> allowed{original, SettingsFile::encode(one).value(), SettingsFile::encode(two).value()};
    const SettingsFile::Change toggle = [](const json& s) {
        json out = s;
        out["round"] = s.value("round", 0) == 1 ? 2 : 1;
        return out;
    };

    // A first estimate of one rewrite's time at this build's speed.
    std::ofstream(file, std::ios::trunc) << original;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SettingsFile::apply(file, toggle).has_value());
    const auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                started) /
                          3;

    // The writer reports its progress on a pipe: 's' as it starts a rewrite, 'w' once the rewrite
    // is done. Each round waits until the writer starts its first or its second rewrite and kills
    // it a moment later, chosen within the pace the kills themselves show: a kill that found the
    // rewrite finished shortens the next delays, one that found it unfinished lengthens them. So
    // on any machine, however busy, kills land during the first rewrite (the backup's as well),
    // during a later one and after a finished one; the rounds go on until each case came often.
    std::mt19937 random(20240611u);
    std::uniform_real_distribution<double> fraction(0, 1);
    double pace = std::max(20.0, static_cast<double>(oneWrite.count()));  // microseconds
    constexpr int enough = 20;
    constexpr int roundLimit = 4000;
    int duringFirst = 0, duringLater = 0, afterAWrite = 0, intactBackups = 0, round = 0;
    auto nextByte = [](int fd) -> std::optional<char> {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 120000) != 1) return std::nullopt;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        return c;
    };
    for (; round < roundLimit && (duringFirst < enough || duringLater < enough || afterAWrite < enough); ++round) {
        if (round / 2 % 2 == 0) {  // half the rounds start over, so that kills also land in the first backup
            fs::remove(backup);
            std::ofstream(file, std::ios::trunc) << original;
        }
        const std::string before = readFile(file);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            const auto report = [fd = ends[1]](char c) {
                if (::write(fd, &c, 1) != 1) ::_exit(2);
            };
            for (;;) {
                report('s');
                const auto outcome = SettingsFile::apply(file, toggle);
                if (!outcome || *outcome != Outcome::written) ::_exit(1);
                report('w');
            }
        }
        ::close(ends[1]);
        const int aimedAt = round % 2 + 1;  // the first or the second rewrite
        std::string progress;
        while (std::count(progress.begin(), progress.end(), 's') < aimedAt) {
            const auto c = nextByte(ends[0]);
            ASSERT_TRUE(c) << "the writer stopped reporting: " << progress;
            progress += *c;
        }
        ::usleep(static_cast<useconds_t>(fraction(random) * 2 * pace));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed on its own";
        while (const auto c = nextByte(ends[0])) progress += *c;  // what it reported before it died
        ::close(ends[0]);

        const auto finished = std::count(progress.begin(), progress.end(), 'w');
        const bool inARewrite = progress.back() == 's';
        pace = std::clamp(pace * (finished >= aimedAt ? 0.8 : 1.1), 1.0, 1e6);
        if (inARewrite) ++(finished == 0 ? duringFirst : duringLater);
        if (finished > 0) ++afterAWrite;

        const std::string now = readFile(file);
        ASSERT_TRUE(allowed.contains(now)) << "round " << round << ": a partial file of " << now.size() << " bytes";
        ASSERT_TRUE(SettingsFile::parse(now).has_value());
        // Each finished rewrite is kept; the one the kill interrupted may have landed as well.
        int expected = json::parse(before).value("round", 0);
        for (long i = 0; i < finished; ++i) expected = expected == 1 ? 2 : 1;
        const int found = json::parse(now).value("round", 0);
        ASSERT_TRUE(found == expected || (inARewrite && found == (expected == 1 ? 2 : 1)))
            << "round " << round << ": " << found << " after " << finished << " rewrites from " << before.size();
        if (fs::exists(backup)) {
            ASSERT_EQ(readFile(backup), original) << "round " << round;
            ++intactBackups;
        }
    }
    // The kills did land during the first rewrite, during later ones and after finished ones.
    EXPECT_GE(duringFirst, enough);
    EXPECT_GE(duringLater, enough);
    EXPECT_GE(afterAWrite, enough);
    EXPECT_GT(intactBackups, 0);
    RecordProperty("writeMicroseconds", static_cast<int>(oneWrite.count()));
    RecordProperty("rounds", round);
}
