#include "core/providers/SessionsProvider.h"

#include "core/base/Files.h"
#include "core/base/JsonRead.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

using namespace pirok;
using pirok::testing::FakePlatform;
using pirok::testing::TempDir;
using json = nlohmann::json;

namespace {

constexpr double T0 = 1'765'400'000;  // seconds; the files count milliseconds

void setModified(const std::filesystem::path& file, double seconds) {
    ASSERT_TRUE(pirok::testing::setModificationDate(file, seconds));
}

class SessionsProviderTest : public ::testing::Test {
protected:
    TempDir home;
    FakePlatform fake{Date(T0 + 3600)};
    std::set<std::string> excluded;
    int exclusionCalls = 0;
    std::filesystem::path directory = SessionsProvider::defaultDirectory(home.path());
    SessionsProvider provider{directory, fake.platform(), [this] {
                                  ++exclusionCalls;
                                  return excluded;
                              }};

    void SetUp() override { std::filesystem::create_directories(directory); }

    // A session file as Claude Code writes it today, with the keys the provider ignores.
    static json realistic(std::int32_t pid, const std::string& id) {
        return json{{"pid", pid},
                    {"sessionId", id},
                    {"cwd", "/home/u/work/pirok"},
                    {"startedAt", T0 * 1000},
                    {"version", "2.1.3"},
                    {"kind", "interactive"},
                    {"entrypoint", "cli"},
                    {"status", "busy"},
                    {"updatedAt", (T0 + 60) * 1000},
                    {"statusUpdatedAt", (T0 + 30) * 1000},
                    {"waitingFor", nullptr},
                    {"messagingSocketPath", "/tmp/claude-" + std::to_string(pid) + ".sock"}};
    }
    std::filesystem::path writeText(const std::string& name, const std::string& content) {
        return home.write(".claude/sessions/" + name, content);
    }
    std::filesystem::path write(const std::string& name, const json& content) {
        return writeText(name, content.dump());
    }

    std::optional<Signal> find(const std::string& entity) {
        for (auto& s : provider.currentSignals()) {
            if (s.entity == entity) return s;
        }
        return std::nullopt;
    }
};

}  // namespace

TEST_F(SessionsProviderTest, MissingDirectoryGivesNothing) {
    SessionsProvider missing(home / "nowhere", fake.platform(), [] { return std::set<std::string>{}; });
    EXPECT_TRUE(missing.currentSignals().empty());
    EXPECT_EQ(missing.recordsUnparseable(), 0);
    EXPECT_EQ(missing.recordsMissingUpdatedAt(), 0);
    EXPECT_EQ(missing.recordsMissingStatusUpdatedAt(), 0);
    EXPECT_TRUE(missing.unrecognizedStatuses().empty());
}

TEST_F(SessionsProviderTest, ReadsTodaysSessionFiles) {
    fake.spawn(4242, Date(T0 + 0.8));
    write("4242.json", realistic(4242, "9b1c2d3e-0000-4000-8000-000000000001"));
    writeText("4242.5f3a9c.key", "not json at all");
    const auto signals = provider.currentSignals();
    ASSERT_EQ(signals.size(), 1u);
    const Signal& s = signals[0];
    EXPECT_EQ(s.provider, "claude-sessions");
    EXPECT_EQ(provider.id(), "claude-sessions");
    EXPECT_EQ(s.entity, "9b1c2d3e-0000-4000-8000-000000000001");
    EXPECT_EQ(s.kind, Signal::Kind::session);
    EXPECT_EQ(s.phase, Phase::working);
    EXPECT_EQ(s.label, "pirok");
    EXPECT_EQ(s.detail, "/home/u/work/pirok");
    EXPECT_EQ(s.source, AgentSource::claude);
    EXPECT_EQ(s.fidelity, Signal::Fidelity::derived);
    EXPECT_EQ(s.rawStatus, "busy");
    EXPECT_EQ(s.updatedAt, Date(T0 + 30));
    Signal::Activity expected;
    expected.pid = 4242;
    EXPECT_EQ(s.activity, expected);
    EXPECT_FALSE(s.machine);
    EXPECT_FALSE(s.progress);
    EXPECT_EQ(provider.recordsUnparseable(), 0);
    EXPECT_EQ(provider.recordsMissingUpdatedAt(), 0);
    EXPECT_EQ(provider.recordsMissingStatusUpdatedAt(), 0);
    EXPECT_EQ(exclusionCalls, 1);
}

TEST_F(SessionsProviderTest, CountsFilesThatGiveNoRecord) {
    fake.spawn(1, Date(T0));
    fake.spawn(7, Date(T0));
    fake.spawn(-2147483648, Date(T0));
    fake.spawn(2147483647, Date(T0));
    const json base{{"sessionId", "s"}, {"status", "idle"}};
    auto with = [&](json pid, std::string id = "s") {
        json j = base;
        j["pid"] = std::move(pid);
        j["sessionId"] = std::move(id);
        return j;
    };
    // Not read at all: wrong extension.
    write("a.JSON", with(7, "caps"));
    write("noextension", with(7, "bare"));
    write(".json", with(7, "dotonly"));
    // Read but unparseable.
    writeText("array.json", "[1,2]");
    writeText("invalid.json", "{\"pid\": 7,");
    writeText("empty.json", "");
    writeText("huge.json", "{\"pid\": 1e400, \"sessionId\": \"s\"}");
    writeText("nul.json", with(7, "nul").dump() + std::string(1, '\0') + "{}");  // a NUL ends no JSON text
    write("string-pid.json", with("7"));
    write("bool-pid.json", with(true));
    write("no-pid.json", base);
    write("empty-id.json", with(7, ""));
    write("number-id.json", json{{"pid", 7}, {"sessionId", 12}});
    std::filesystem::create_directories(directory / "folder.json");
    ASSERT_EQ(::mkfifo((directory / "pipe.json").c_str(), 0600), 0);  // must not hold the call
    // Process ids beyond 32 bits would otherwise wrap onto live processes (1 and 7).
    write("wrap1.json", with(4294967297.0, "wrap1"));
    write("wrap7.json", with(json(std::uint64_t{4294967303}), "wrap7"));
    write("e20.json", with(1e20, "e20"));
    write("over.json", with(2147483648.0, "over"));
    write("under.json", with(-2147483649.0, "under"));
    write("negwrap.json", with(json(std::int64_t{-4294967289}), "negwrap"));  // would wrap to 7
    // In range once truncated.
    write("max.json", with(2147483647.9, "max"));
    write("min.json", with(-2147483648.5, "min"));
    write("frac.json", with(7.99, "frac"));

    const auto signals = provider.currentSignals();
    std::vector<std::string> entities;
    for (const auto& s : signals) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"frac", "max", "min"}));
    EXPECT_EQ(find("frac")->activity->pid, 7);
    EXPECT_EQ(find("max")->activity->pid, 2147483647);
    EXPECT_EQ(find("min")->activity->pid, -2147483648);
    EXPECT_EQ(provider.recordsUnparseable(), 18);
}

TEST_F(SessionsProviderTest, DropsEndedAndReusedProcessesSilently) {
    fake.spawn(10, Date(T0));
    fake.spawn(11, Date(T0 + 119));
    fake.spawn(12, Date(T0 + 120));
    fake.spawn(13, Date(T0 - 120));
    fake.spawn(14, std::nullopt);
    fake.spawn(15, Date(T0 + 5000));
    fake.spawn(16, Date(T0));
    fake.zombify(16);
    auto file = [&](std::int32_t pid, std::string id, bool startedAt = true) {
        json j{{"pid", pid}, {"sessionId", std::move(id)}};
        if (startedAt) j["startedAt"] = T0 * 1000;
        write(std::to_string(pid) + ".json", j);
    };
    file(9, "dead");  // no such process; lacking updatedAt it still counts nowhere
    file(10, "same-start");
    file(11, "119s");
    file(12, "120s");
    file(13, "-120s");
    file(14, "unknown-start");
    file(15, "no-recorded-start", false);
    file(16, "zombie");

    std::vector<std::string> entities;
    for (const auto& s : provider.currentSignals()) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"119s", "no-recorded-start", "same-start", "unknown-start"}));
    EXPECT_EQ(provider.recordsUnparseable(), 0);
    EXPECT_EQ(provider.recordsMissingUpdatedAt(), 4);
}

TEST_F(SessionsProviderTest, KeepsTheNewestFileOfASession) {
    for (int pid : {20, 21, 22, 23}) fake.spawn(pid, std::nullopt);
    write("20.json", json{{"pid", 20}, {"sessionId", "dup"}, {"status", "idle"}, {"updatedAt", T0 * 1000}});
    write("21.json", json{{"pid", 21}, {"sessionId", "dup"}, {"status", "busy"}, {"updatedAt", (T0 + 1) * 1000}});
    write("22.json", json{{"pid", 22}, {"sessionId", "tie"}, {"status", "Old"}, {"updatedAt", T0 * 1000}});
    write("23.json", json{{"pid", 23}, {"sessionId", "tie"}, {"status", "Other"}, {"updatedAt", T0 * 1000}});

    // Of two equal ones the one listed first stays; the file system decides the listing order.
    const auto names = files::list(directory).value();
    const auto first22 = std::ranges::find(names, "22.json") < std::ranges::find(names, "23.json");
    EXPECT_EQ(find("dup")->activity->pid, 21);
    EXPECT_EQ(find("dup")->phase, Phase::working);
    EXPECT_EQ(find("tie")->activity->pid, first22 ? 22 : 23);
    // Only the word of the record shown is collected.
    EXPECT_EQ(provider.unrecognizedStatuses(), (std::set<std::string>{first22 ? "Old" : "Other"}));
}

TEST_F(SessionsProviderTest, MapsStatusWords) {
    struct Case {
        json status;  // null: key absent
        Phase phase;
        std::optional<std::string> raw;
        bool collected;
    };
    const Case cases[] = {
        {"busy", Phase::working, "busy", false},   {" \tbusy\u00a0\u3000", Phase::working, "busy", false},
        {"idle", Phase::idle, "idle", false},      {"waiting", Phase::waiting, "waiting", false},
        {"Busy", Phase::idle, "Busy", true},       {"compacting", Phase::idle, "compacting", true},
        {"   ", Phase::idle, std::nullopt, false}, {"", Phase::idle, std::nullopt, false},
        {"busy\n", Phase::idle, "busy\n", true},   {nullptr, Phase::idle, std::nullopt, false},
        {42, Phase::idle, std::nullopt, false},
    };
    int pid = 100;
    for (const auto& c : cases) {
        fake.spawn(pid, std::nullopt);
        json j{{"pid", pid}, {"sessionId", "s" + std::to_string(pid)}};
        if (!c.status.is_null()) j["status"] = c.status;
        write(std::to_string(pid) + ".json", j);
        ++pid;
    }
    const auto signals = provider.currentSignals();
    ASSERT_EQ(signals.size(), std::size(cases));
    std::set<std::string> collected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto s = find("s" + std::to_string(100 + i)).value();
        EXPECT_EQ(s.phase, cases[i].phase) << cases[i].status.dump();
        EXPECT_EQ(s.rawStatus, cases[i].raw) << cases[i].status.dump();
        if (cases[i].collected) collected.insert(*cases[i].raw);
    }
    EXPECT_EQ(provider.unrecognizedStatuses(), collected);

    // The diagnostics describe the last call only.
    std::filesystem::remove_all(directory);
    provider.currentSignals();
    EXPECT_TRUE(provider.unrecognizedStatuses().empty());
}

TEST_F(SessionsProviderTest, FallsBackForMissingTimes) {
    for (int pid = 30; pid < 36; ++pid) fake.spawn(pid, std::nullopt);
    const double modified = T0 + 1234.5;
    // Neither updatedAt nor startedAt: the file's modification date, for both times.
    setModified(write("30.json", json{{"pid", 30}, {"sessionId", "mtime"}}), modified);
    // updatedAt 0 counts as missing; startedAt 0 is 1970 and serves as the fallback.
    setModified(write("31.json", json{{"pid", 31}, {"sessionId", "zero"}, {"updatedAt", 0}, {"startedAt", 0}}),
                modified);
    // startedAt serves updatedAt; a statusUpdatedAt of its own is used as is.
    write("32.json",
          json{{"pid", 32}, {"sessionId", "started"}, {"startedAt", T0 * 1000}, {"statusUpdatedAt", (T0 + 9) * 1000}});
    // A negative or ill-typed updatedAt is missing too; statusUpdatedAt follows updatedAt.
    setModified(
        write("33.json", json{{"pid", 33}, {"sessionId", "negative"}, {"updatedAt", -5}, {"statusUpdatedAt", "soon"}}),
        modified);
    write("34.json", json{{"pid", 34},
                          {"sessionId", "complete"},
                          {"updatedAt", (T0 + 1) * 1000},
                          {"statusUpdatedAt", (T0 + 0.25) * 1000}});
    // Excluded sessions are not shown but still counted.
    excluded = {"hidden", "not-present"};
    write("35.json", json{{"pid", 35}, {"sessionId", "hidden"}, {"status", "Strange"}});

    EXPECT_EQ(find("mtime")->updatedAt, Date(modified));
    EXPECT_EQ(find("zero")->updatedAt, Date(0));
    EXPECT_EQ(find("started")->updatedAt, Date(T0 + 9));
    EXPECT_EQ(find("negative")->updatedAt, Date(modified));
    EXPECT_EQ(find("complete")->updatedAt, Date(T0 + 0.25));
    EXPECT_FALSE(find("hidden"));
    EXPECT_EQ(provider.currentSignals().size(), 5u);
    EXPECT_EQ(provider.recordsMissingUpdatedAt(), 5);        // all but "complete"
    EXPECT_EQ(provider.recordsMissingStatusUpdatedAt(), 4);  // all but "started" and "complete"
    EXPECT_TRUE(provider.unrecognizedStatuses().empty());
}

TEST_F(SessionsProviderTest, LabelsByNameThenFolderThenId) {
    struct Case {
        json name;  // null: key absent
        json cwd;
        std::string label;
        std::string detail;
    };
    const Case cases[] = {
        {"", "/Users/x/project/", "project", "/Users/x/project/"},
        {"  ", "/Users/x/project", "  ", "/Users/x/project"},
        {"Refactor", "/a", "Refactor", "/a"},
        {nullptr, "", "s3", ""},
        {nullptr, nullptr, "s4", ""},
        {nullptr, "/", "/", "/"},
        {7, "relative/dir", "dir", "relative/dir"},
    };
    int pid = 40;
    for (const auto& c : cases) {
        fake.spawn(pid, std::nullopt);
        json j{{"pid", pid}, {"sessionId", "s" + std::to_string(pid - 40)}};
        if (!c.name.is_null()) j["name"] = c.name;
        if (!c.cwd.is_null()) j["cwd"] = c.cwd;
        write(std::to_string(pid) + ".json", j);
        ++pid;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto s = find("s" + std::to_string(i)).value();
        EXPECT_EQ(s.label, cases[i].label) << i;
        EXPECT_EQ(s.detail, cases[i].detail) << i;
    }
}

TEST_F(SessionsProviderTest, SortsByEntity) {
    int pid = 50;
    for (std::string id : {"b", "\u00e9", "B", "a", "ab"}) {
        fake.spawn(pid, std::nullopt);
        write(std::to_string(pid) + ".json", json{{"pid", pid}, {"sessionId", id}});
        ++pid;
    }
    std::vector<std::string> entities;
    for (const auto& s : provider.currentSignals()) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"B", "a", "ab", "b", "\u00e9"}));
}

// A session file over 1 MiB is not read: it counts as unparseable, even when it holds a valid
// record, and a sparse file of 2 GiB costs no reading at all.
TEST_F(SessionsProviderTest, FilesOverOneMebibyteAreNotRead) {
    fake.spawn(100, Date(T0));
    const auto padded = [](const std::string& id, std::size_t size) {
        std::string text = realistic(100, id).dump();
        text.insert(text.size() - 1, std::string(size - text.size(), ' '));  // blanks before the last brace
        return text;
    };
    writeText("at-limit.json", padded("at-limit", SessionsProvider::fileLimit));
    writeText("over-limit.json", padded("over-limit", SessionsProvider::fileLimit + 1));
    const auto sparse = writeText("sparse.json", realistic(100, "sparse").dump());
    ASSERT_EQ(::truncate(sparse.c_str(), std::int64_t{2} << 30), 0);

    std::vector<std::string> shown;
    for (const auto& s : provider.currentSignals()) shown.push_back(s.entity);
    EXPECT_EQ(shown, std::vector<std::string>{"at-limit"});
    EXPECT_EQ(provider.recordsUnparseable(), 2);
}

// A session id over 1 KiB makes the file unparseable: ids are kept, compared and sorted.
TEST_F(SessionsProviderTest, IdsOverOneKibibyteAreUnparseable) {
    fake.spawn(100, Date(T0));
    std::string marks;
    for (int i = 0; i < 32768; ++i) marks += i % 2 == 0 ? "\u0301" : "\u0316";
    write("1.json", realistic(100, std::string(SessionsProvider::idLimit, 'a')));
    write("2.json", realistic(100, std::string(SessionsProvider::idLimit + 1, 'b')));
    write("3.json", realistic(100, "s" + marks));
    ASSERT_EQ(provider.currentSignals().size(), 1u);
    EXPECT_EQ(provider.recordsUnparseable(), 2);
}

// A decomposed id sorts where its composed form does.
TEST_F(SessionsProviderTest, SortsByTheComposedEntity) {
    int pid = 60;
    for (std::string id : {"e\u0301x", "z", "a"}) {
        fake.spawn(pid, std::nullopt);
        write(std::to_string(pid) + ".json", json{{"pid", pid}, {"sessionId", id}});
        ++pid;
    }
    std::vector<std::string> entities;
    for (const auto& s : provider.currentSignals()) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"a", "z", "e\u0301x"}));
}

// A file is read again only while its stamp is too fresh to trust or once it changed: a settled
// file keeps its parse, and a file put in its place by a rename (of the same size) or rewritten to
// another size is read again.
TEST_F(SessionsProviderTest, ReadsAgainOnlyFilesThatChangedOrAreFresh) {
    fake.spawn(100, Date(T0));
    const auto file = write("100.json", realistic(100, "a"));
    const auto changedAt = [&file] { return Date(static_cast<double>(files::stamp(file)->changed) / 1e9); };

    fake.setNow(changedAt() + 0.2);  // within the file system's clock tick, for all it knows
    EXPECT_EQ(find("a")->phase, Phase::working);
    EXPECT_EQ(provider.filesRead(), 1);
    EXPECT_EQ(find("a")->phase, Phase::working);
    EXPECT_EQ(provider.filesRead(), 1);

    fake.setNow(changedAt() + files::Stamp::settling);
    EXPECT_EQ(find("a")->phase, Phase::working);
    EXPECT_EQ(provider.filesRead(), 1);
    EXPECT_EQ(find("a")->phase, Phase::working);
    EXPECT_EQ(provider.filesRead(), 0);

    auto idle = realistic(100, "a");
    idle["status"] = "idle";  // as long as "busy"
    std::filesystem::rename(writeText("replacement", idle.dump()), file);
    fake.setNow(changedAt() + files::Stamp::settling);
    EXPECT_EQ(find("a")->phase, Phase::idle);
    EXPECT_EQ(provider.filesRead(), 1);

    auto waiting = realistic(100, "a");
    waiting["status"] = "waiting";
    write("100.json", waiting);
    fake.setNow(changedAt() + files::Stamp::settling);
    EXPECT_EQ(find("a")->phase, Phase::waiting);
    EXPECT_EQ(provider.filesRead(), 1);
    EXPECT_EQ(find("a")->phase, Phase::waiting);
    EXPECT_EQ(provider.filesRead(), 0);

    std::filesystem::remove(file);
    EXPECT_FALSE(find("a"));
    EXPECT_EQ(provider.filesRead(), 0);
}

// A file rewritten in place to the same size, its modification time then put back as it was
// (utimensat), is read again: its change time tells the new bytes from the old.
TEST_F(SessionsProviderTest, AFileRewrittenInPlaceWithItsModificationTimePutBackIsReadAgain) {
    fake.spawn(100, Date(T0));
    const auto file = write("100.json", realistic(100, "a"));
    const auto changedAt = [&file] { return Date(static_cast<double>(files::stamp(file)->changed) / 1e9); };
    fake.setNow(changedAt() + files::Stamp::settling);
    EXPECT_EQ(find("a")->phase, Phase::working);
    EXPECT_EQ(find("a")->phase, Phase::working);
    ASSERT_EQ(provider.filesRead(), 0) << "settled: kept";

    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // The rewrite comes after a tick of the file system's clock, as any later write does.
    const auto probe = home.write("probe", "");
    for (struct stat st{}; ::stat(probe.c_str(), &st) == 0 && st.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                           st.st_ctim.tv_nsec == before.st_ctim.tv_nsec;) {
        std::ofstream(probe) << "x";
    }
    auto idle = realistic(100, "a");
    idle["status"] = "idle";  // as long as "busy"
    const std::string bytes = idle.dump();
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(before.st_size));
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);  // the same inode, not truncated
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    fake.setNow(changedAt() + files::Stamp::settling);
    EXPECT_EQ(find("a")->phase, Phase::idle);
    EXPECT_EQ(provider.filesRead(), 1);
}

// A poll that finds the folder and its files as they were lists nothing, reads nothing and makes
// no signals: the last ones stand, until a process ends or starts again, a session is left out or
// let back in, or an entry of the folder comes or goes.
TEST_F(SessionsProviderTest, AnUnchangedPollKeepsItsSignalsUntilAProcessTheExclusionOrTheFolderChanges) {
    fake.spawn(100, Date(T0));
    fake.spawn(200, Date(T0));
    write("100.json", realistic(100, "a"));
    const auto file = write("200.json", realistic(200, "b"));
    // The clock a tick of the file system's clock past the folder's and the files' last change.
    const auto settle = [this] {
        std::int64_t latest = files::stamp(directory)->changed;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            latest = std::max(latest, files::stamp(entry.path())->changed);
        }
        fake.setNow(Date(static_cast<double>(latest) / 1e9) + files::Stamp::settling);
    };
    // Within the file system's clock tick of the folder's last change, for all it knows, an entry
    // may still come under the same stamp: the folder is listed on every call.
    fake.setNow(Date(static_cast<double>(files::stamp(directory)->changed) / 1e9) + 0.2);
    provider.currentSignals();
    provider.currentSignals();
    EXPECT_TRUE(provider.listed());
    settle();
    const auto entities = [this] {
        std::vector<std::string> out;
        for (const auto& s : provider.currentSignals()) out.push_back(s.entity);
        return out;
    };
    using Entities = std::vector<std::string>;
    EXPECT_EQ(entities(), (Entities{"a", "b"}));
    EXPECT_TRUE(provider.listed());
    EXPECT_TRUE(provider.madeSignals());
    const auto first = provider.currentSignals();
    EXPECT_FALSE(provider.listed());
    EXPECT_EQ(provider.filesRead(), 0);
    EXPECT_FALSE(provider.madeSignals());
    EXPECT_EQ(provider.currentSignals(), first);

    struct Step {
        const char* what;
        std::function<void()> change;
        Entities shown;
        bool made;
    };
    const Step steps[] = {
        {"a process ends", [&] { fake.exit(200); }, {"a"}, true},
        {"another process takes its id", [&] { fake.spawn(200, Date(T0 + 600)); }, {"a"}, false},
        {"its own process is back", [&] { fake.spawn(200, Date(T0)); }, {"a", "b"}, true},
        {"a session is left out", [&] { excluded = {"a"}; }, {"b"}, true},
        {"it is let back in", [&] { excluded.clear(); }, {"a", "b"}, true},
        {"a file goes", [&] { std::filesystem::remove(file); }, {"a"}, true},
        {"a file takes another's name", [&] { std::filesystem::rename(directory / "100.json", file); }, {"a"}, true},
    };
    for (const Step& step : steps) {
        step.change();
        settle();
        EXPECT_EQ(entities(), step.shown) << step.what;
        EXPECT_EQ(provider.madeSignals(), step.made) << step.what;
        EXPECT_EQ(entities(), step.shown) << step.what << ", again";
        EXPECT_FALSE(provider.madeSignals()) << step.what << ", again";
        EXPECT_FALSE(provider.listed()) << step.what << ", again";
    }
}

// An entry that cannot even be opened (a socket) is unparseable, and is not tried again while
// its stamp, taken from its path, stands; a file beside it is read once, under the stamp of
// what the read opened.
TEST_F(SessionsProviderTest, AnEntryThatCannotBeOpenedIsNotTriedAgainWhileItsStampStands) {
    fake.spawn(100, Date(T0));
    const auto socketPath = directory / "sock.json";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto file = write("100.json", realistic(100, "a"));
    fake.setNow(
        Date(static_cast<double>(std::max(files::stamp(file)->changed, files::stamp(socketPath)->changed)) / 1e9) +
        files::Stamp::settling);
    EXPECT_TRUE(find("a"));
    EXPECT_EQ(provider.recordsUnparseable(), 1);
    EXPECT_EQ(provider.filesRead(), 2);
    EXPECT_TRUE(find("a"));
    EXPECT_EQ(provider.recordsUnparseable(), 1);
    EXPECT_EQ(provider.filesRead(), 0);
    ::close(listening);
}

// A file of the plainest form is read without a document; the same file with one key written
// with an escape goes through the document reader. Both give the same signals and diagnostics.
TEST_F(SessionsProviderTest, APlainFileAndTheSameFileWithAnEscapeGiveTheSameSignals) {
    const std::string cases[] = {
        R"({"pid":60,"sessionId":"full","cwd":"/w/a","name":"N","status":"busy","startedAt":1765400000000,)"
        R"("updatedAt":1765400060000,"statusUpdatedAt":1765400030000,"waitingFor":null,"kind":"interactive"})",
        R"({"pid":61,"sessionId":"twice","status":"idle","status":"Strange","cwd":7,"cwd":"/w/b"})",
        R"({"pid":62,"sessionId":"typed","status":true,"name":null,"updatedAt":"soon","startedAt":false})",
        R"({"pid":63,"sessionId":"zero","updatedAt":0,"statusUpdatedAt":-5})",
        R"({"pid":64,"sessionId":"times","updatedAt":-1,"startedAt":1765400000123})",
        R"({"pid":-2147483648,"sessionId":"min"})",
        R"({"pid":2147483648,"sessionId":"over"})",
        R"({"pid":"65","sessionId":"string-pid"})",
        R"({"pid":66,"sessionId":""})",
        R"({"pid":67,"sessionId":12})",
        R"({"pid":68})",
        R"({"pid":69,"sessionId":"s","pid":null})",
        R"({"pid":null,"sessionId":"late","pid":70})",
    };
    const auto escaped = [](std::string text) {
        const auto at = text.find("\"sessionId\"");
        return at == std::string::npos ? text.replace(text.find("\"pid\""), 5, R"("p\u0069d")")
                                       : text.replace(at, 11, R"("session\u0049d")");
    };
    const auto other = SessionsProvider::defaultDirectory(home.path() / "other");
    std::filesystem::create_directories(other);
    for (std::int32_t pid : {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, -2147483647 - 1}) fake.spawn(pid, Date(T0));
    int n = 0;
    for (const auto& text : cases) {
        const auto name = std::to_string(n++) + ".json";
        setModified(writeText(name, text), T0 + 5);
        std::ofstream(other / name) << escaped(text);
        setModified(other / name, T0 + 5);
        ASSERT_EQ(jsontext::flatObject(text, [](auto, auto) {}), true) << text;
        ASSERT_EQ(jsontext::flatObject(escaped(text), [](auto, auto) {}), false) << escaped(text);
    }
    SessionsProvider second{other, fake.platform(), [] { return std::set<std::string>(); }};
    const auto plain = provider.currentSignals();
    EXPECT_EQ(plain, second.currentSignals());
    std::vector<std::string> entities;
    for (const auto& s : plain) entities.push_back(s.entity);
    EXPECT_EQ(entities, (std::vector<std::string>{"full", "late", "min", "times", "twice", "typed", "zero"}));
    EXPECT_EQ(provider.recordsUnparseable(), second.recordsUnparseable());
    EXPECT_EQ(provider.recordsUnparseable(), 6);
    EXPECT_EQ(provider.recordsMissingUpdatedAt(), second.recordsMissingUpdatedAt());
    EXPECT_EQ(provider.recordsMissingStatusUpdatedAt(), second.recordsMissingStatusUpdatedAt());
    EXPECT_EQ(provider.unrecognizedStatuses(), second.unrecognizedStatuses());
    EXPECT_EQ(provider.unrecognizedStatuses(), std::set<std::string>{"Strange"});
}

// A poll that finds nothing changed makes the same signals again, in the same order, with the
// same unrecognised statuses, from the records it showed: of two files of one session the later
// one, a status it does not know, a session left out staying out. A folder named with a
// trailing slash reads as the same folder.
TEST_F(SessionsProviderTest, AnUnchangedPollMakesTheSameSignalsFromTheRecordsItShowed) {
    for (std::int32_t pid : {100, 200, 300, 400, 500}) fake.spawn(pid, Date(T0));
    auto older = realistic(100, "b");
    older["updatedAt"] = T0 * 1000;
    older["cwd"] = "/home/u/older";
    write("100.json", older);
    write("200.json", realistic(200, "b"));
    auto odd = realistic(300, "a");
    odd["status"] = "Pondering";
    write("300.json", odd);
    write("400.json", realistic(400, "c"));
    write("500.json", realistic(500, "gone"));
    excluded = {"gone"};
    std::int64_t latest = files::stamp(directory)->changed;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        latest = std::max(latest, files::stamp(entry.path())->changed);
    }
    fake.setNow(Date(static_cast<double>(latest) / 1e9) + files::Stamp::settling);

    const auto first = provider.currentSignals();
    ASSERT_TRUE(provider.madeSignals());
    std::vector<std::string> shown;
    for (const auto& s : first) shown.push_back(s.entity + " " + s.detail.value_or("-"));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"a /home/u/work/pirok", "b /home/u/work/pirok", "c /home/u/work/pirok"}));
    for (int poll = 0; poll < 2; ++poll) {
        EXPECT_EQ(provider.currentSignals(), first) << poll;
        EXPECT_FALSE(provider.madeSignals()) << poll;
        EXPECT_EQ(provider.filesRead(), 0) << poll;
        EXPECT_EQ(provider.unrecognizedStatuses(), std::set<std::string>{"Pondering"}) << poll;
    }
    SessionsProvider slashed{directory.string() + "/", fake.platform(), [this] { return excluded; }};
    EXPECT_EQ(slashed.currentSignals(), first);
    EXPECT_EQ(slashed.filesRead(), 5);
}
