/*
 * Checks how usage windows are read from Codex rollout files: which file is chosen, how much of
 * its end is loaded, which record in that end counts, and what the provider keeps between reloads.
 * The static steps are first tried on plain strings and single files, then the provider goes
 * through the same path by way of reload. Files live in a temporary home and get a set
 * modification date after they are written, because the choice rests on that date. The longer
 * provider test is one sequence, in which each reload builds on the reading and count left by the
 * one before.
 */
#include "core/providers/CodexUsageProvider.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace pirok;
using pirok::testing::setModificationDate;
using pirok::testing::TempDir;
using json = nlohmann::json;

namespace {

// The one byte beyond tailBytes is the byte in front of the tail proper. If it is a line feed, the
// line after it is known to be complete; otherwise the first line may be cut and has to go.
constexpr std::size_t tailRead = CodexUsageProvider::tailBytes + 1;  // 262145

// The parameters are json and not numbers so that a case can pass a value of the wrong type, such
// as false, "100" or null.
json window(json percent, json minutes, json resets) {
    return json{{"used_percent", percent}, {"window_minutes", minutes}, {"resets_at", resets}};
}

// A token_count record as Codex writes it today.
std::string record(json primary, json secondary, std::string timestamp = "2025-12-10T21:06:40.123Z") {
    // Either window may be null here, which is how the tests leave one out. The info block carries
    // token counts that no test expects to see in a signal.
    json j{{"timestamp", timestamp},
           {"type", "event_msg"},
           {"payload",
            {{"type", "token_count"},
             {"info", {{"total_token_usage", {{"input_tokens", 1200}, {"output_tokens", 80}}}}},
             {"rate_limits",
              {{"limit_id", "codex"}, {"primary", primary}, {"secondary", secondary}, {"credits", nullptr}}}}}};
    // dump() without an indent gives a single line and no line feed at its end. Callers add "\n"
    // themselves when they join records.
    return j.dump();
}

// Two valid windows, of 300 minutes (5 hours) and 10080 minutes (7 days). The half second in the
// second reset time shows whether fractions survive.
const std::string goodRecord = record(window(12.5, 300, 1765418800), window(40, 10080, 1765900000.5));

// Lines without the marker, together exactly `size` bytes, ending with a line feed.
std::string filler(std::size_t size) {
    // The exact size matters because the tail tests place a record to the byte. Each round takes
    // at most 400 bytes, so filler(1000) gives lines of 400, 400 and 200 bytes.
    std::string out;
    const std::string line = R"({"timestamp":"2025-12-10T21:06:41Z","type":"response_item","payload":{"text":")";
    while (size > 0) {
        const std::size_t take = std::min<std::size_t>(size, 400);
        // The JSON opening is 78 bytes and its closing with the line feed 4, so a piece needs at
        // least 82 bytes to be a JSON line. A piece of 400 bytes holds 318 letters.
        if (take >= line.size() + 4) {
            out += line + std::string(take - line.size() - 4, 'a') + "\"}}\n";
        } else {
            out += std::string(take - 1, ' ') + "\n";  // blank-ish padding line, not JSON with the marker
        }
        // take never exceeds size, so the unsigned subtraction cannot wrap and the loop ends at
        // exactly zero.
        size -= take;
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so no rollout, reading or count passes from one
// test to another.
class CodexUsageTest : public ::testing::Test {
protected:
    // Must stay the first member: sessions and provider are initialised from home.path(), and
    // members are built in the order they are declared.
    TempDir home;
    std::filesystem::path sessions = CodexUsageProvider::sessionsDirectory(home.path());
    CodexUsageProvider provider{home.path()};

    // Writes one rollout and returns its path. The day is just the folder part below sessions, so
    // tests also pass paths that are too short, too deep or hidden. Calls that give no date share
    // the same one and would tie.
    std::filesystem::path rollout(const std::string& day, const std::string& name, const std::string& content,
                                  double modified = 1765400000) {
        const auto path = home.write(".codex/sessions/" + day + "/" + name, content);
        // The date is set after the write, since writing a file moves its modification time.
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(setModificationDate(path, modified));
        return path;
    }
    static std::vector<std::int64_t> minutes(const std::vector<Signal>& signals) {
        std::vector<std::int64_t> out;
        // The optional usage is read without a check, so this helper may only be given signals
        // that carry one.
        for (const auto& s : signals) out.push_back(s.usage->windowMinutes);
        return out;
    }
};

}  // namespace

TEST_F(CodexUsageTest, ChoosesTheNewestRolloutByModificationDate) {
    EXPECT_EQ(sessions, home / ".codex/sessions");
    const auto older = rollout("2025/12/31", "rollout-2025-12-31T10-00-00-a.jsonl", goodRecord, 1765400000);
    // The file with the later date sits in the folder with the earlier name. A choice by folder or
    // file name would take the other one and fail here.
    const auto newer = rollout("2025/01/01", "rollout-2025-01-01T10-00-00-b.jsonl", goodRecord, 1765400100);
    EXPECT_EQ(CodexUsageProvider::newestRollout(sessions), newer);
    // Moving only the date turns the choice around, so the answer has to come from the disk on
    // each call.
    setModificationDate(older, 1765400200);
    EXPECT_EQ(CodexUsageProvider::newestRollout(sessions), older);

    // Never chosen, however new: wrong extension or case, hidden, too shallow or too deep.
    const double newest = 1765500000;
    rollout("2025/12/31", "rollout-x.json", goodRecord, newest);
    rollout("2025/12/31", "Rollout-x.jsonl", goodRecord, newest);
    rollout("2025/12/31", "rollout-x.jsonl.bak", goodRecord, newest);
    rollout("2025/12/31", "rollout-xjsonl", goodRecord, newest);
    rollout("2025/12/31", "rollout-x.tar.jsonl~", goodRecord, newest);
    rollout("2025/12/31", "rollout-x.JSONL", goodRecord, newest);
    rollout("2025/12/31", ".rollout-x.jsonl", goodRecord, newest);
    rollout("2025/12/.31", "rollout-x.jsonl", goodRecord, newest);
    rollout(".2025/12/31", "rollout-x.jsonl", goodRecord, newest);
    rollout("2025/12", "rollout-x.jsonl", goodRecord, newest);
    rollout("2025", "rollout-x.jsonl", goodRecord, newest);
    // Written directly because the path has no day folder. No date is set, so the file keeps the
    // time of its writing.
    home.write(".codex/sessions/rollout-x.jsonl", goodRecord);
    rollout("2025/12/31/extra", "rollout-x.jsonl", goodRecord, newest);
    EXPECT_EQ(CodexUsageProvider::newestRollout(sessions), older);

    // Folder names play no part: any visible entry is walked.
    const auto odd = rollout("archive/b/c", "rollout-odd.jsonl", goodRecord, newest + 1);
    EXPECT_EQ(CodexUsageProvider::newestRollout(sessions), odd);
    // A missing sessions folder gives an empty result and not an exception.
    EXPECT_FALSE(CodexUsageProvider::newestRollout(home / "nowhere"));
}

TEST_F(CodexUsageTest, WithinADayFolderTheNewerWinsAndAmongEqualDatesTheFirstMetStays) {
    const auto a = rollout("2025/12/10", "rollout-a.jsonl", goodRecord, 1765400000);
    const auto b = rollout("2025/12/10", "rollout-b.jsonl", goodRecord, 1765400000);
    std::vector<std::filesystem::path> order;
    // The standard leaves the order of directory_iterator open, so the test asks for it instead of
    // assuming that a comes before b.
    for (const auto& entry : std::filesystem::directory_iterator(a.parent_path())) order.push_back(entry.path());
    ASSERT_EQ(order.size(), 2u);
    // With equal dates the first file listed stays, which means a later one replaces it only when
    // it is strictly newer.
    EXPECT_EQ(CodexUsageProvider::newestRollout(sessions), order.front());
    (void)b;

    // Within one day folder the newer one is chosen, listed first or last.
    for (const auto& newer : {order.back(), order.front()}) {
        const auto& older = newer == order.front() ? order.back() : order.front();
        // Both dates are set in each round, because the round before left this file as the newer
        // one.
        ASSERT_TRUE(setModificationDate(older, 1765400000));
        ASSERT_TRUE(setModificationDate(newer, 1765400050));
        EXPECT_EQ(CodexUsageProvider::newestRollout(sessions), newer);
    }
}

// The day folders may be listed in any order, at once (the report reads them on threads): the
// choice stays the walk's own, also among equal dates in different days.
TEST_F(CodexUsageTest, DayFoldersListedInAnyOrderGiveTheWalksChoice) {
    rollout("2025/12/09", "rollout-old.jsonl", goodRecord, 1765300000);
    rollout("2025/12/10", "rollout-a.jsonl", goodRecord, 1765400000);
    rollout("2025/12/11", "rollout-b.jsonl", goodRecord, 1765400000);
    rollout("2026/01/02", "rollout-c.jsonl", goodRecord, 1765400000);
    const auto inTurn = CodexUsageProvider::newestRollout(sessions);
    // The first of the three equal ones in the order the folders are listed.
    std::optional<std::filesystem::path> firstMet;
    // Repeats the walk with plain iterators to learn which of the tied files comes first on this
    // file system. rollout-old is passed over since its date is lower.
    for (const auto& year : std::filesystem::directory_iterator(sessions)) {
        for (const auto& month : std::filesystem::directory_iterator(year.path())) {
            for (const auto& day : std::filesystem::directory_iterator(month.path())) {
                for (const auto& file : std::filesystem::directory_iterator(day.path())) {
                    if (!firstMet && file.path().filename() != "rollout-old.jsonl") firstMet = file.path();
                }
            }
        }
    }
    ASSERT_TRUE(inTurn);
    EXPECT_EQ(inTurn, firstMet);
    std::vector<std::string> days;
    // A runner that does the work from the last index to the first. Equal results then show that a
    // tie is settled by the place in the listing and not by which folder was finished first.
    const files::ForEachIndex backwards = [&days](std::size_t count, const std::function<void(std::size_t)>& work) {
        days.assign(count, "");
        // The test comes before the decrement, so index 0 is still run and the unsigned counter is
        // not used after it wraps.
        for (std::size_t i = count; i-- > 0;) work(i);
    };
    EXPECT_EQ(CodexUsageProvider::newestRollout(sessions, backwards), inTurn);
    EXPECT_EQ(days.size(), 4u);  // one work item per day folder

    // The provider hands its runner to the walk.
    std::size_t handed = 0;
    // Hides the fixture's provider, which was built without a runner. This one counts the indices
    // it is handed and leaves the work to files::inTurn.
    CodexUsageProvider provider(home.path(),
                                [&handed](std::size_t count, const std::function<void(std::size_t)>& work) {
                                    handed += count;
                                    files::inTurn(count, work);
                                });
    provider.reload();
    // Four day folders in a single pass: the days of different months and years are handed over
    // together.
    EXPECT_EQ(handed, 4u);
    EXPECT_EQ(provider.reads(), 1);
}

TEST_F(CodexUsageTest, ReadsTheLastUsableRecordOfTheTail) {
    // Zero minutes make both windows unusable, so this later record must be passed over in favour
    // of the earlier one.
    const std::string noWindows = record(window(90, 0, 1), window(90, 0, 2), "2025-12-10T22:00:00Z");
    const std::string earlier = record(window(12.5, 300, 1765418800), window(40, 10080, 1765900000.5),
                                       "2025-12-10T21:06:40.123Z");
    // The usable record comes first and is followed by an empty line, the unusable record and
    // filler, so the search has to go on past each of them.
    const std::string bytes = earlier + "\n\n" + noWindows + "\n" + filler(1000) + "\n";
    const auto signals = CodexUsageProvider::lastReading(bytes).value();
    ASSERT_EQ(signals.size(), 2u);
    const Signal& primary = signals[0];
    EXPECT_EQ(primary.provider, "codex-usage");
    // The window length is part of the entity, which keeps the 300 and 10080 minute windows of one
    // provider apart.
    EXPECT_EQ(primary.entity, "usage:codex-usage:300");
    EXPECT_EQ(primary.kind, Signal::Kind::usage);
    EXPECT_EQ(primary.phase, Phase::idle);
    // A percentage becomes a fraction: 12.5 / 100 = 0.125.
    EXPECT_EQ(primary.progress, 0.125);
    EXPECT_EQ(primary.label, "Codex");
    EXPECT_EQ(primary.fidelity, Signal::Fidelity::derived);
    // Compared with a margin because a double of this size has steps of about 2.4e-7 seconds and
    // .123 has no exact form.
    EXPECT_NEAR(primary.updatedAt.secondsSince1970, 1765400800.123, 1e-6);
    EXPECT_EQ(primary.usage, (Signal::Usage{"Codex", 300, Date(1765418800)}));
    EXPECT_FALSE(primary.detail || primary.source || primary.rawStatus || primary.activity || primary.machine);
    EXPECT_EQ(signals[1].entity, "usage:codex-usage:10080");
    EXPECT_EQ(signals[1].usage->resetsAt, Date(1765900000.5));
}

TEST_F(CodexUsageTest, LeavesOutMalformedWindowsAndRecords) {
    struct Case {
        const char* what;
        std::string line;
        std::vector<std::int64_t> minutes;  // empty: no reading
    };
    const json good = window(1, 300, 100);
    // A bad window costs only itself, while a bad timestamp or structure costs the whole record.
    // Minutes must be whole, positive and fit 32 signed bits: 60.0 passes, 299.5 does not,
    // 2147483647 passes and 2147483648 does not. Two windows of the same length both stay. A
    // carriage return after the record is JSON white space and does no harm; a NUL is not.
    const Case cases[] = {
        {"fractional minutes", record(window(1, 299.5, 100), good), {300}},
        {"minutes beyond 32 bits", record(good, window(1, 2147483648.0, 100)), {300}},
        {"largest minutes", record(good, window(1, 2147483647, 100)), {300, 2147483647}},
        {"minutes as a whole float", record(window(1, 60.0, 100), json(nullptr)), {60}},
        {"negative minutes", record(window(1, -300, 100), good), {300}},
        {"Boolean percent", record(window(false, 60, 100), good), {300}},
        {"reset as text", record(good, window(1, 60, "100")), {300}},
        {"window missing a key", record(json{{"used_percent", 1}, {"window_minutes", 60}}, good), {300}},
        {"primary null", record(nullptr, window(5, 10080, 100)), {10080}},
        {"both null", record(nullptr, nullptr), {}},
        {"same length twice", record(good, good), {300, 300}},
        {"no time zone", record(good, good, "2025-12-10T21:06:40"), {}},
        {"whole-second timestamp", record(good, good, "2025-12-10T21:06:40Z"), {300, 300}},
        {"offset timestamp", record(good, good, "2025-12-10T23:06:40.5+02:00"), {300, 300}},
        {"timestamp not text", R"({"timestamp":1,"payload":{"rate_limits":{"primary":)" + good.dump() + "}}}", {}},
        {"no timestamp", R"({"payload":{"rate_limits":{"primary":)" + good.dump() + "}}}", {}},
        {"rate limits not an object", R"({"timestamp":"2025-12-10T21:06:40Z","payload":{"rate_limits":[1]}})", {}},
        {"marker only in text",
         R"({"timestamp":"2025-12-10T21:06:40Z","payload":{"text":"rate_limits","primary":)" + good.dump() + "}}",
         {}},
        {"top level not an object", R"(["rate_limits"])", {}},
        {"not JSON", R"({"rate_limits": )", {}},
        {"NUL after the record", record(good, good) + std::string(1, '\0') + "{}", {}},
        {"carriage return at the end", record(good, nullptr) + "\r", {300}},
        // A reset time no date could show: beyond the year 9999, or before the year 0.
        {"reset in the year 10000", record(good, window(1, 60, 253402300800.0)), {300}},
        {"huge reset", record(window(1, 60, 1.7e308), good), {300}},
        {"reset before the year 0", record(window(1, 60, -1e15), nullptr), {}},
        {"last writable reset", record(good, window(1, 60, 253402300799.0)), {300, 60}},
    };
    for (const auto& c : cases) {
        const auto reading = CodexUsageProvider::lastReading(c.line + "\n");
        // No usable window means no reading at all, not a reading with an empty list. The provider
        // can therefore tell it from a success.
        if (c.minutes.empty()) {
            EXPECT_FALSE(reading) << c.what;
        } else {
            // Stops the test before the empty optional would be dereferenced below.
            ASSERT_TRUE(reading) << c.what;
            EXPECT_EQ(minutes(*reading), c.minutes) << c.what;
        }
    }
    const auto whole = CodexUsageProvider::lastReading(record(good, good, "2025-12-10T21:06:40Z")).value();
    EXPECT_EQ(whole[0].updatedAt, Date(1765400800));
    EXPECT_FALSE(CodexUsageProvider::lastReading(""));
    EXPECT_FALSE(CodexUsageProvider::lastReading("\n\n"));
}

TEST_F(CodexUsageTest, ReadsOnlyTheTailOfALongRollout) {
    const auto day = home / ".codex/sessions/2025/12/10";
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t recordStart;  // where the one rate-limit record begins
        bool read;
    };
    // The last three files are 267145 bytes long, so the tail starts at byte 5000. A record at
    // 5001 has its line feed exactly there and is kept. One at 5000 has nothing before it to show
    // that its line is whole, so it is dropped. At 5002 the tail starts with an x, and the cut
    // line ends just before the record.
    const Case cases[] = {
        {"exactly the tail, record first", tailRead, 0, true},
        {"one byte more loses the first line", tailRead + 1, 0, false},
        {"record beginning exactly tailBytes before the end", tailRead + 5000, 5001, true},
        {"record beginning one byte before that", tailRead + 5000, 5000, false},
        {"record beginning one byte after", tailRead + 5000, 5002, true},
    };
    for (const auto& c : cases) {
        std::string content;
        // The x run and its line feed fill exactly recordStart bytes, so the record begins at that
        // offset.
        if (c.recordStart > 0) content = std::string(c.recordStart - 1, 'x') + "\n";
        content += goodRecord + "\n";
        // The content so far must be shorter than the wanted size, or the unsigned difference
        // would wrap to a huge filler.
        content += filler(c.size - content.size());
        ASSERT_EQ(content.size(), c.size) << c.what;
        const auto path = day / "rollout-tail.jsonl";
        home.write(".codex/sessions/2025/12/10/rollout-tail.jsonl", content);
        const auto tail = CodexUsageProvider::tail(path).value();
        EXPECT_LE(tail.size(), tailRead) << c.what;
        EXPECT_EQ(CodexUsageProvider::lastReading(tail).has_value(), c.read) << c.what;
    }

    // A tail without any line feed gives empty bytes, and no reading.
    home.write(".codex/sessions/2025/12/10/rollout-tail.jsonl", std::string(tailRead + 10, 'y'));
    // Empty bytes differ from the missing result of an empty or absent file below: here something
    // was read, but no complete line was left.
    EXPECT_EQ(CodexUsageProvider::tail(day / "rollout-tail.jsonl"), std::string());
    // A short file is read whole; an empty one gives nothing.
    home.write(".codex/sessions/2025/12/10/rollout-tail.jsonl", "abc");
    EXPECT_EQ(CodexUsageProvider::tail(day / "rollout-tail.jsonl"), "abc");
    home.write(".codex/sessions/2025/12/10/rollout-tail.jsonl", "");
    EXPECT_FALSE(CodexUsageProvider::tail(day / "rollout-tail.jsonl"));
    EXPECT_FALSE(CodexUsageProvider::tail(day / "missing.jsonl"));
}

TEST_F(CodexUsageTest, AFailedReadKeepsTheLastReading) {
    // Nothing there yet.
    provider.reload();
    EXPECT_TRUE(provider.currentSignals().empty());
    EXPECT_FALSE(provider.lastReadFailed());
    // A reload that finds no rollout is neither a read nor a failure.
    EXPECT_EQ(provider.reads(), 0);
    EXPECT_EQ(provider.id(), "codex-usage");

    const auto first = rollout("2025/12/10", "rollout-1.jsonl", goodRecord + "\n" + filler(500), 1765400000);
    provider.reload();
    const auto good = provider.currentSignals();
    EXPECT_EQ(minutes(good), (std::vector<std::int64_t>{300, 10080}));
    EXPECT_FALSE(provider.lastReadFailed());
    EXPECT_EQ(provider.reads(), 1);

    // The disk is read only on reload.
    std::filesystem::remove(first);
    EXPECT_EQ(provider.currentSignals(), good);
    // Put back so that a good but older rollout exists during the failures below. The provider
    // must report the failure of the newest one and not fall back to this.
    rollout("2025/12/10", "rollout-1.jsonl", goodRecord, 1765400000);

    // A newer "rollout" that cannot be read at all.
    std::filesystem::create_directories(home / ".codex/sessions/2025/12/11/rollout-2.jsonl");
    setModificationDate(home / ".codex/sessions/2025/12/11/rollout-2.jsonl", 1765400100);
    provider.reload();
    EXPECT_TRUE(provider.lastReadFailed());
    EXPECT_EQ(provider.reads(), 2);
    EXPECT_EQ(provider.currentSignals(), good);

    // A newer rollout whose tail has no rate-limit record.
    rollout("2025/12/12", "rollout-3.jsonl", filler(2000), 1765400200);
    provider.reload();
    EXPECT_TRUE(provider.lastReadFailed());
    EXPECT_EQ(provider.reads(), 3);
    EXPECT_EQ(provider.currentSignals(), good);

    // A newer good reading replaces the old one.
    rollout("2025/12/13", "rollout-4.jsonl", record(window(77, 60, 5), nullptr, "2025-12-13T00:00:00Z"), 1765400300);
    provider.reload();
    EXPECT_FALSE(provider.lastReadFailed());
    EXPECT_EQ(provider.reads(), 4);
    const auto replaced = provider.currentSignals();
    EXPECT_EQ(minutes(replaced), (std::vector<std::int64_t>{60}));

    // Every rollout gone: the reading stays, the failure clears, the count stands.
    provider.reload();
    rollout("2025/12/14", "rollout-5.jsonl", filler(10), 1765400400);
    provider.reload();
    EXPECT_TRUE(provider.lastReadFailed());
    std::filesystem::remove_all(sessions);
    provider.reload();
    EXPECT_FALSE(provider.lastReadFailed());
    EXPECT_EQ(provider.reads(), 6);
    EXPECT_EQ(provider.currentSignals(), replaced);
}

TEST_F(CodexUsageTest, TheRegistryReloadReachesIt) {
    rollout("2025/12/10", "rollout-1.jsonl", goodRecord, 1765400000);
    // Held by a shared pointer so that the test can still ask for the read count after the
    // registry has taken the provider.
    auto shared = std::make_shared<CodexUsageProvider>(home.path());
    Registry registry;
    registry.registerProvider(shared);
    // Registering alone reads nothing; the signals appear only after the registry's reload.
    EXPECT_TRUE(registry.signals().empty());
    registry.reload();
    EXPECT_EQ(shared->reads(), 1);
    EXPECT_EQ(registry.snapshot().usage.size(), 2u);
}

// Of several usable records the last one in the file counts, its windows and its time alike.
TEST_F(CodexUsageTest, TheLastOfSeveralUsableRecordsCounts) {
    const std::string first = record(window(10, 300, 1765418800), window(20, 10080, 1765900000),
                                     "2025-12-10T21:00:00Z");
    const std::string second = record(window(30, 300, 1765418800), window(40, 10080, 1765900000),
                                      "2025-12-10T22:00:00Z");
    // Only a primary window, with its own reset time. A result that mixed records would still show
    // the 10080 minute window of the second.
    const std::string third = record(window(55, 300, 1765422400), nullptr, "2025-12-10T23:00:00Z");
    const auto signals =
        CodexUsageProvider::lastReading(first + "\n" + second + "\n" + third + "\n" + filler(500)).value();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].progress, 0.55);
    EXPECT_EQ(signals[0].usage->resetsAt, Date(1765422400));
    // 23:00:00Z, the time of the third record, so the windows and the time come from the same
    // line.
    EXPECT_EQ(signals[0].updatedAt, Date(1765407600));

    // Through the provider: the newest rollout's last record.
    rollout("2025/12/10", "rollout-a.jsonl", first + "\n" + second + "\n");
    provider.reload();
    const auto reading = provider.currentSignals();
    ASSERT_EQ(reading.size(), 2u);
    EXPECT_EQ(reading[0].progress, 0.3);
    EXPECT_EQ(reading[1].progress, 0.4);
    EXPECT_EQ(reading[0].updatedAt, Date(1765404000));
}

// Only a JSON number is a reset time; the other window of the record still counts.
TEST_F(CodexUsageTest, AResetTimeMustBeANumber) {
    const json good = window(1, 10080, 100);
    // json::array spells out a list with one number in it, to check that a number inside an array
    // is not taken for the number itself.
    for (const json& resets : {json(true), json(false), json(nullptr), json::array({100})}) {
        const auto reading = CodexUsageProvider::lastReading(record(window(1, 300, resets), good) + "\n");
        ASSERT_TRUE(reading) << resets.dump();
        EXPECT_EQ(minutes(*reading), std::vector<std::int64_t>{10080}) << resets.dump();
    }
}
