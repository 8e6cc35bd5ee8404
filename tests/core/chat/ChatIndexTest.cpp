/*
 * Checks that the index of chats survives the way to JSON text and back, and that questions asked
 * of a loaded index get the right answers. Text goes through decode, which gives an index or one
 * DecodeError, and an index goes through encoded, which gives text or one EncodeError; round trips
 * compare both bytes and values. Input text is either one fixed file or is put together by
 * entryWith and fileOf, while entry builds the same kind of entry as a value. The later tests fill
 * entries directly and pass in the time, the process id and the platform's answers, so their
 * results do not depend on the machine.
 */
#include "core/chat/ChatIndex.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>

using namespace pirok;
using DecodeError = ChatIndex::DecodeError;

namespace {

constexpr const char* idA = "0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F";
// Lower case on purpose, where idA is upper case: decoding has to take both spellings and keep
// them as written, while the workspace folder is named in upper case.
constexpr const char* idB = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";

// One file as this system writes it: two entries, every optional key used once.
const std::string validFile = R"json({
  "entries": [
    {
      "addedDirectories": [
        "/srv/data"
      ],
      "allowedRules": [
        "Bash(npm test:*)",
        "Read"
      ],
      "createdAt": 1765400000.125,
      "folder": "/home/u/project",
      "id": "0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F",
      "isWorkspace": false,
      "lastActivity": 1765486400.0,
      "lastReply": "Done: the tests pass. \"Quoted\" é 😀 a\\b\nnext",
      "permissionMode": "acceptEdits",
      "pinned": true,
      "run": {
        "pid": 4242,
        "startedAt": 1765486399.5
      },
      "sessionID": "b7e2c1d0-1111-4222-8333-944455556666",
      "started": true,
      "title": "Fix the build",
      "unseen": "review"
    },
    {
      "addedDirectories": [],
      "allowedRules": [],
      "createdAt": 1e+300,
      "folder": "/data/Pirok/chats/1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D",
      "id": "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d",
      "isWorkspace": true,
      "lastActivity": 0.1,
      "pinned": false,
      "run": {
        "pid": -1
      },
      "sessionID": "s",
      "started": false
    }
  ],
  "version": 1
})json";

// A minimal valid entry with one member replaced (or removed when `value` is "").
std::string entryWith(const std::string& key, const std::string& value) {
    // The map sorts by key, so the members come out in the same order on every run. Each value is
    // raw JSON text, which is why strings carry their own quotes and why a test can put a value of
    // the wrong type in place.
    std::map<std::string, std::string> members{
        {"addedDirectories", "[]"},
        {"allowedRules", "[]"},
        {"createdAt", "1"},
        {"folder", "\"/f\""},
        {"id", std::string("\"") + idA + "\""},
        {"isWorkspace", "false"},
        {"lastActivity", "2"},
        {"pinned", "false"},
        {"sessionID", "\"s\""},
        {"started", "false"},
    };
    // Empty text can stand for removal because it is no JSON value; an empty string as a value is
    // passed as two quotes. A key that is not in the map, such as title, is added by the other
    // branch.
    if (value.empty()) {
        members.erase(key);
    } else {
        members[key] = value;
    }
    std::string out = "{";
    // The text holds only the opening brace before the first member, so a size above 1 means a
    // member is already there and a comma is due.
    for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    return out + "}";
}

// Several entries are passed as one text with the commas already between them. The version stands
// before the entries here; other orders are written out by hand in the tests that need them.
std::string fileOf(const std::string& entries, const std::string& version = "1") {
    return R"({"version":)" + version + R"(,"entries":[)" + entries + "]}";
}

// The id is not checked here, so tests of ordering and expiry can use readable names in place of
// UUIDs. createdAt is fixed at 0, and a test that compares with decoded text has to set it itself.
ChatIndex::Entry entry(std::string id, double lastActivity, bool pinned = false,
                       std::optional<ChatIndex::Run> run = std::nullopt) {
    ChatIndex::Entry e;
    e.id = std::move(id);
    e.sessionID = "s";
    e.folder = "/f";
    e.createdAt = Date(0);
    e.lastActivity = Date(lastActivity);
    e.pinned = pinned;
    e.run = run;
    return e;
}

}  // namespace

// The sample must stay exactly in the writer's form: keys in alphabetical order, two spaces of
// indent, empty lists on one line, whole seconds as 1765486400.0 and a large number as 1e+300. Any
// other spelling would still decode but would fail the byte comparison at the end.
TEST(ChatIndex, ValidFileDecodesAndReencodesByteForByte) {
    const auto decoded = ChatIndex::decode(validFile);
    ASSERT_TRUE(decoded) << decoded.error().description();
    ASSERT_EQ(decoded->entries.size(), 2u);

    const auto& a = decoded->entries[0];
    EXPECT_EQ(a.id, idA);
    EXPECT_EQ(a.sessionID, "b7e2c1d0-1111-4222-8333-944455556666");
    EXPECT_EQ(a.title, "Fix the build");
    EXPECT_EQ(a.folder, "/home/u/project");
    EXPECT_FALSE(a.isWorkspace);
    // A fraction of .125 is a power of two and fits a double exactly at this size, so plain
    // equality holds.
    EXPECT_EQ(a.createdAt, Date(1765400000.125));
    EXPECT_EQ(a.lastActivity, Date(1765486400));
    EXPECT_TRUE(a.pinned);
    EXPECT_EQ(a.lastReply, "Done: the tests pass. \"Quoted\" \u00e9 \U0001F600 a\\b\nnext");
    EXPECT_EQ(a.allowedRules, (std::vector<std::string>{"Bash(npm test:*)", "Read"}));
    EXPECT_EQ(a.addedDirectories, (std::vector<std::string>{"/srv/data"}));
    EXPECT_EQ(a.run, (ChatIndex::Run{4242, Date(1765486399.5)}));
    EXPECT_TRUE(a.started);
    EXPECT_EQ(a.unseen, Phase::review);
    EXPECT_EQ(a.permissionMode, "acceptEdits");

    const auto& b = decoded->entries[1];
    EXPECT_EQ(b.id, idB);  // a lower-case UUID is an id
    EXPECT_EQ(b.createdAt, Date(1e300));
    EXPECT_EQ(b.lastActivity, Date(0.1));
    // A run without startedAt is still a run: the pid is kept and the start time is empty, which
    // differs from an entry with no run at all.
    EXPECT_EQ(b.run, (ChatIndex::Run{-1, std::nullopt}));
    EXPECT_FALSE(b.title || b.lastReply || b.unseen || b.permissionMode);

    const auto written = decoded->encoded();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, validFile);

    // Escaped characters are read as the characters themselves.
    const auto escaped = ChatIndex::decode(fileOf(entryWith("title", R"("\u00e9\ud83d\ude00\/")")));
    ASSERT_TRUE(escaped);
    // The pair d83d de00 is one character above the 16-bit range: 0x10000 + 0x3D * 0x400 + 0x200 =
    // 0x1F600. The escaped slash becomes a plain one.
    EXPECT_EQ(escaped->entries[0].title, "\u00e9\U0001F600/");
}

// Dates are compared as doubles after a round trip, so the writer has to put out enough digits to
// get the same double back. One third, which has no finite decimal form, and 1e-300 would show any
// rounding to a fixed number of places.
TEST(ChatIndex, EncodesEveryTextAndDateExactly) {
    ChatIndex index({entry(idA, 1765486400.123456789), entry(idB, -0.5, true)});
    // The NUL is added as a string of length 1, because a literal joined as a char pointer would
    // end at it. It has to be written as an escape, since a raw NUL byte makes the file
    // unreadable.
    index.entries[0].title = "slash / quote \" tab \t nul " + std::string(1, '\0') + " end";
    index.entries[0].createdAt = Date(1.0 / 3.0);
    index.entries[0].run = ChatIndex::Run{2147483647, Date(1e-300)};
    index.entries[1].unseen = Phase::failed;
    const auto bytes = index.encoded();
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find("\"slash / quote"), std::string::npos);  // slashes are not escaped
    const auto back = ChatIndex::decode(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, index);

    // An index without entries still writes both keys, and the empty list stays on one line.
    // decode asks for both, so leaving either out would make the file unreadable at the next
    // start.
    EXPECT_EQ(ChatIndex().encoded().value(), "{\n  \"entries\": [],\n  \"version\": 1\n}");
    EXPECT_EQ(ChatIndex::decode(*ChatIndex().encoded()).value(), ChatIndex());
}

TEST(ChatIndex, TheIndexWrittenAnEntryAtATimeIsTheWholeDocumentsDump) {
    std::vector<ChatIndex::Entry> entries;
    // Five entries share two ids, and the last round trip below expects all five back: decoding
    // neither refuses nor merges entries with the same id.
    for (int n = 0; n < 5; ++n) entries.push_back(entry(n % 2 ? idA : idB, 1765486400.0 + n, n % 2 == 0));
    entries[1].allowedRules = {"Bash(npm test:*)", "Read"};
    entries[2].addedDirectories = {"/srv/data"};
    entries[2].run = ChatIndex::Run{42, Date(7.25)};
    entries[3].lastReply = "line\nnext \"quoted\" \u00e9";
    entries[4].unseen = Phase::review;
    // The three lengths are the cases of joining a list: none has no item lines, one has no comma,
    // and five has commas between items but none after the last.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, entries.size()}) {
        const ChatIndex index(
            std::vector<ChatIndex::Entry>(entries.begin(), entries.begin() + static_cast<long>(count)));
        const auto bytes = ChatIndex::encoded(ChatIndex::shared(index.entries));
        ASSERT_TRUE(bytes) << count;
        // Parsing and dumping again gives json's own key order and indent, so this proves the
        // layout only. That the content is right is shown by the decode two lines further down.
        EXPECT_EQ(*bytes, nlohmann::json::parse(*bytes).dump(2)) << count << ": json's own layout";
        EXPECT_EQ(*bytes, index.encoded().value()) << count;
        EXPECT_EQ(ChatIndex::decode(*bytes).value(), index) << count;
    }
    auto invalid = entries;
    // The byte 0xff occurs nowhere in valid UTF-8, so this title cannot be written as JSON text.
    invalid[3].title = std::string("\xff");
    EXPECT_EQ(ChatIndex::encoded(ChatIndex::shared(invalid)).error(), ChatIndex::EncodeError::invalidText);
    // The bad date is in entry 4 and the bad text in entry 3, so the date can only be the one told
    // if the dates of the whole list are checked before the text of the first entry.
    invalid[4].lastActivity = Date(std::numeric_limits<double>::infinity());
    EXPECT_EQ(ChatIndex::encoded(ChatIndex::shared(invalid)).error(), ChatIndex::EncodeError::nonFiniteDate)
        << "a date is looked at before any text";
}

// The file is read an entry at a time; what it gives is what its whole document says, wherever
// the keys stand and whatever else the document holds.
TEST(ChatIndex, AFileReadsAsItsWholeDocumentWhereverItsKeysStand) {
    const std::string one = entryWith("title", "\"One\"");
    // Its title is a list, so this entry is of the wrong type wherever it counts. It may only
    // stand without harm in a list that a later "entries" key replaces.
    const std::string two = entryWith("title", "[\"not\", \"a title\"]");
    // The texts repeat keys, nest them and change their order. A repeated "entries" replaces the
    // earlier list rather than adding to it: two entries followed by a list of one give 1, not 3.
    // The same names inside "extra" do not count, and a bad id in a replaced list is no failure.
    // If the last "entries" is null, the good list before it does not help.
    const struct {
        std::string bytes;
        std::optional<std::size_t> entries;  // none: wrong types
    } cases[] = {
        {R"({"entries":[)" + one + R"(],"more":[[{}],7,{"a":[]}],"version":1})", 1},
        {R"({"extra":{"entries":[1,2],"version":2},"version":1,"more":[[{}]],"entries":[)" + one + "," + one + "]}", 2},
        {R"({"entries":[)" + two + R"(],"version":1,"entries":[)" + one + "]}", 1},  // the last "entries" counts
        {R"({"entries":[)" + one + "," + one + R"(],"version":1,"entries":[)" + one + "]}", 1},
        {R"({"entries":[)" + entryWith("id", "\"not-a-uuid\"") + R"(],"version":1,"entries":[)" + one + "]}", 1},
        {R"({"entries":[)" + one + R"(],"version":1,"entries":null})", std::nullopt},
        {R"({"entries":[)" + one + R"(],"version":{"v":1}})", std::nullopt},
        {R"({"entries":[)" + one + "," + two + R"(],"version":1})", std::nullopt},
        {R"({"entries":[[)" + one + R"(]],"version":1})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = ChatIndex::decode(c.bytes);
        if (!c.entries) {
            ASSERT_FALSE(decoded) << c.bytes;
            EXPECT_EQ(decoded.error(), ChatIndex::DecodeError::unreadable(ChatIndex::DecodeError::Damage::wrongTypes))
                << c.bytes;
            continue;
        }
        ASSERT_TRUE(decoded) << c.bytes << ": " << decoded.error().description();
        ASSERT_EQ(decoded->entries.size(), *c.entries) << c.bytes;
        // The title shows which list was kept, which the count alone could not.
        EXPECT_EQ(decoded->entries[0].title, "One") << c.bytes;
    }
    // Another version is told whatever the entries hold, before or after it.
    EXPECT_EQ(ChatIndex::decode(R"({"entries":[)" + two + R"(],"version":2})").error(),
              ChatIndex::DecodeError::unsupportedVersion(2));
    // Entries that are no list at all do not hide the version either: the 3 is told and the 7 is
    // not.
    EXPECT_EQ(ChatIndex::decode(R"({"version":3,"entries":7})").error(), ChatIndex::DecodeError::unsupportedVersion(3));
}

TEST(ChatIndex, NullOptionalsAndUnknownKeysAreDroppedAtTheNextWrite) {
    const std::string withNulls = fileOf(
        R"({"addedDirectories":[],"allowedRules":[],"createdAt":1,"folder":"/f","id":")" + std::string(idA) +
        R"(","isWorkspace":false,"lastActivity":2,"pinned":false,"sessionID":"s","started":false,)"
        R"("title":null,"lastReply":null,"run":null,"unseen":null,"permissionMode":null,)"
        R"("future":{"nested":[1,2]},"colour":"blue"})");
    // White space behind the closing brace is accepted; other text there is not, as the broken
    // files below show.
    const auto decoded = ChatIndex::decode(withNulls + "  \n");
    ASSERT_TRUE(decoded);
    const auto& e = decoded->entries.at(0);
    EXPECT_FALSE(e.title || e.lastReply || e.run || e.unseen || e.permissionMode);
    const std::string written = decoded->encoded().value();
    auto plain = entry(idA, 2);
    // The helper sets createdAt to 0 but the text above says 1, and the comparison of whole files
    // would fail on that alone.
    plain.createdAt = Date(1);
    EXPECT_EQ(written, ChatIndex({plain}).encoded().value());
    // An empty optional has to be left out, not written as null. Searching for bare words works
    // because no key or value that remains in this entry contains one of them.
    for (const char* key : {"null", "future", "colour", "title", "run"}) {
        EXPECT_EQ(written.find(key), std::string::npos) << key;
    }
    // A run with a null start time has no start time.
    const auto run = ChatIndex::decode(fileOf(entryWith("run", R"({"pid":7,"startedAt":null,"x":1})")));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->entries[0].run, (ChatIndex::Run{7, std::nullopt}));
}

TEST(ChatIndex, EachBrokenFileGivesItsOneFailure) {
    using Damage = DecodeError::Damage;
    // The text is whole and valid JSON but does not fit the format: a member is missing, has
    // another type or is out of range. One such member anywhere fails the whole file, and no
    // partial index is given.
    const auto unreadable = DecodeError::unreadable(Damage::wrongTypes);
    // The text stops before its first value is complete. An empty or blank file belongs here as
    // well, since its value has not begun.
    const auto cutShort = DecodeError::unreadable(Damage::cutShort);
    // The text goes wrong in a place that more text could not mend. So "1." alone is cut short,
    // but the same "1." behind a whole object is not JSON.
    const auto notJSON = DecodeError::unreadable(Damage::notJSON);
    // A NUL is told ahead of the other kinds of damage: it is the answer inside the value, behind
    // a whole value with more text after it, and as the only byte.
    const auto nulByte = DecodeError::unreadable(Damage::nulByte);
    const std::string whole = fileOf(entryWith("title", "\"A chat\""));
    // Some cases sit right beside a limit. The version 18446744073709551615 is 2^64 - 1, too large
    // for a signed 64-bit number, so it is wrong types and not another version; 1.0 is refused
    // too, although a pid of 12.0 is read. The pid 2147483648 is one above the 32-bit range. The
    // date 1e400 overflows a double and counts as not JSON, while 1e300 is read. The id "--resume"
    // is not told because the entry after it lacks "pinned", and wrong types go before bad ids.
    const std::pair<std::string, DecodeError> cases[] = {
        // The version is looked at first, whatever the entries hold.
        {R"({"version":2,"entries":"not even a list"})", DecodeError::unsupportedVersion(2)},
        {R"({"version":0})", DecodeError::unsupportedVersion(0)},
        {R"({"version":-3,"entries":[]})", DecodeError::unsupportedVersion(-3)},
        {R"({"version":1.0,"entries":[]})", unreadable},
        {R"({"version":"1","entries":[]})", unreadable},
        {R"({"version":18446744073709551615,"entries":[]})", unreadable},
        // Cut short: the file ends inside its value, as a full disk or a writer's crash leaves it.
        {"", cutShort},
        {whole.substr(0, whole.size() / 2), cutShort},
        {whole.substr(0, whole.size() - 1), cutShort},
        {R"({"version":1,"entries":[{"title":"unterminated)", cutShort},
        {"{}", unreadable},
        {"[]", unreadable},
        {"null", unreadable},
        {R"({"version":1})", unreadable},
        {R"({"version":1,"entries":{}})", unreadable},
        {R"({"version":1,"entries":[1]})", unreadable},
        {R"({"version":1,"entries":[]} trailing)", notJSON},
        // What follows a whole value decides, also when the text ends inside it.
        {"{\"version\":1,\"entries\":[]}\n\"", notJSON},
        {"{\"version\":1,\"entries\":[]}\n\"stray", notJSON},
        {"{\"version\":1,\"entries\":[]} 12", notJSON},
        {"{\"version\":1,\"entries\":[]} 1.", notJSON},
        {"{\"version\":1,\"entries\":[]} tr", notJSON},
        {"{\"version\":1,\"entries\":[]} null", notJSON},
        {"{\"version\":1,\"entries\":[]} {", notJSON},
        {"\"", cutShort},
        {"tr", cutShort},
        {"1.", cutShort},
        {" \n", cutShort},
        {R"({"version":1,"entries":[]]})", notJSON},
        {std::string(R"({"version":1,"entries":[]})") + '\0' + "{}", nulByte},
        {whole.substr(0, 20) + '\0' + whole.substr(21), nulByte},
        {std::string(1, '\0'), nulByte},
        {"{\"version\":1,\"entries\":[]}\xff", notJSON},
        // Ids: the first one in file order that is not a UUID, once everything else reads.
        {fileOf(entryWith("id", "\"not-a-uuid\"")), DecodeError::badID("not-a-uuid")},
        {fileOf(entryWith("id", "\"0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2\"") + "," + entryWith("id", "\"x\"")),
         DecodeError::badID("0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2")},
        {fileOf(entryWith("id", "\"--resume\"") + "," + entryWith("pinned", "")), unreadable},
        {fileOf(entryWith("id", "\"{0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F}\"")),
         DecodeError::badID("{0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F}")},
        {fileOf(entryWith("id", "\"0F4C2D9E_5B6A-4C1D-9E8F-7A6B5C4D3E2F\"")),
         DecodeError::badID("0F4C2D9E_5B6A-4C1D-9E8F-7A6B5C4D3E2F")},
        {fileOf(entryWith("id", "\"0G4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F\"")),
         DecodeError::badID("0G4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F")},
        // Values that are not of their type, or missing, spoil the whole file.
        {fileOf(entryWith("allowedRules", "")), unreadable},
        {fileOf(entryWith("allowedRules", "null")), unreadable},
        {fileOf(entryWith("allowedRules", "[\"a\",3]")), unreadable},
        {fileOf(entryWith("sessionID", "")), unreadable},
        {fileOf(entryWith("started", "1")), unreadable},
        {fileOf(entryWith("createdAt", "\"2025-12-10T00:00:00Z\"")), unreadable},
        {fileOf(entryWith("lastActivity", "1e400")), notJSON},
        {fileOf(entryWith("title", "5")), unreadable},
        {fileOf(entryWith("unseen", "\"Review\"")), unreadable},
        {fileOf(entryWith("unseen", "\"pending\"")), unreadable},
        {fileOf(entryWith("run", "{}")), unreadable},
        {fileOf(entryWith("run", "[4242]")), unreadable},
        {fileOf(entryWith("run", R"({"pid":2147483648})")), unreadable},
        {fileOf(entryWith("run", R"({"pid":-2147483649})")), unreadable},
        {fileOf(entryWith("run", R"({"pid":12.5})")), unreadable},
        {fileOf(entryWith("run", R"({"pid":"12"})")), unreadable},
        {fileOf(entryWith("run", R"({"pid":12,"startedAt":"now"})")), unreadable},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto decoded = ChatIndex::decode(bytes);
        ASSERT_FALSE(decoded) << bytes;
        EXPECT_EQ(decoded.error(), expected) << bytes << " gave " << decoded.error().description();
    }
}

// These are the accepted neighbours of the failures above: both ends of the 32-bit pid range, a
// pid written as 12.0, and an empty title. Reading a pid says nothing about its use; 0 and
// negative ones are sorted out later by orphans.
TEST(ChatIndex, ValuesAtTheEdgesOfTheirRangesAreRead) {
    const std::pair<std::string, std::string> cases[] = {
        {"run", R"({"pid":2147483647})"},
        {"run", R"({"pid":-2147483648})"},
        {"run", R"({"pid":0})"},
        {"run", R"({"pid":12.0})"},
        {"unseen", "\"idle\""},
        {"unseen", "\"working\""},
        {"permissionMode", "\"bypassPermissions\""},
        {"createdAt", "-1e300"},
        {"title", "\"\""},
    };
    for (const auto& [key, value] : cases) {
        EXPECT_TRUE(ChatIndex::decode(fileOf(entryWith(key, value)))) << key << " " << value;
    }
    EXPECT_EQ(
        ChatIndex::decode(fileOf(entryWith("permissionMode", "\"bypassPermissions\"")))->entries[0].permissionMode,
        "bypassPermissions");
    // Zero must come back as a run with pid 0, not be taken for a missing run.
    EXPECT_EQ(ChatIndex::decode(fileOf(entryWith("run", R"({"pid":0})")))->entries[0].run->pid, 0);
}

TEST(ChatIndex, DescribesDecodeErrorsForTheLog) {
    EXPECT_EQ(DecodeError::unsupportedVersion(2).description(), "unsupportedVersion(2)");
    EXPECT_EQ(DecodeError::badID("x y").description(), "badID(\"x y\")");
    using Damage = DecodeError::Damage;
    const std::pair<Damage, std::string> damages[] = {{Damage::cutShort, "cut short"},
                                                      {Damage::nulByte, "a NUL byte"},
                                                      {Damage::notJSON, "not JSON"},
                                                      {Damage::wrongTypes, "wrong types"},
                                                      {Damage::notRead, "not read"}};
    for (const auto& [damage, text] : damages) EXPECT_EQ(DecodeError::unreadable(damage).description(), text);
    EXPECT_TRUE(DecodeError::unsupportedVersion(2).isOtherVersion());
    EXPECT_FALSE(DecodeError::badID("x").isOtherVersion());
    EXPECT_FALSE(DecodeError::unreadable(Damage::cutShort).isOtherVersion());
    // A long id is cut to its first 64 characters with an ellipsis behind them, so a damaged file
    // cannot fill the log with one line.
    EXPECT_EQ(DecodeError::badID(std::string(500, 'z')).description(), "badID(\"" + std::string(64, 'z') + "\u2026\")");
}

TEST(ChatIndex, AnEncodingThatFailsGivesNoBytes) {
    ChatIndex index({entry(idA, 1)});
    // The byte 0xc3 opens a two-byte UTF-8 character, and the text ends before the second byte.
    index.entries[0].title = "broken \xc3";
    ASSERT_FALSE(index.encoded());
    EXPECT_EQ(index.encoded().error(), ChatIndex::EncodeError::invalidText);

    // JSON has no way to write infinity or NaN. Each of the three dates of an entry is tried by
    // itself, and the minus sign below adds negative infinity while NaN stays NaN.
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        ChatIndex dated({entry(idA, 1)});
        dated.entries[0].lastActivity = Date(bad);
        EXPECT_EQ(dated.encoded().error(), ChatIndex::EncodeError::nonFiniteDate);
        ChatIndex created({entry(idA, 1)});
        created.entries[0].createdAt = Date(-bad);
        EXPECT_EQ(created.encoded().error(), ChatIndex::EncodeError::nonFiniteDate);
        ChatIndex run({entry(idA, 1, false, ChatIndex::Run{5, Date(bad)})});
        EXPECT_EQ(run.encoded().error(), ChatIndex::EncodeError::nonFiniteDate);
    }
    EXPECT_EQ(ChatIndex::description(ChatIndex::EncodeError::nonFiniteDate), "a date is not a finite number");
}

// Each entry with a run is interrupted, but its process is only terminated if it is surely the one
// recorded. For that the pid must be above 1 and not our own, the process must be alive, and both
// start times must be known and less than 120 seconds apart. A pid is reused by the system, so
// being alive is not enough proof.
TEST(ChatIndex, OrphansAreInterruptedAndOnlyTheSameLiveProcessIsTerminated) {
    constexpr std::int32_t own = 5000;
    // Maps each live pid to its start time. The pids 0, 1, -1 and our own are alive with a
    // matching start, so only the rule about the pid itself can spare them. On POSIX a signal to 0
    // reaches the sender's process group and one to -1 every process it may signal. Pid 107 is
    // absent and so counts as dead.
    const std::map<std::int32_t, double> live{
        {0, 1000},    {1, 1000},   {-1, 1000}, {own, 1000}, {101, 1000}, {102, 1119.9},
        {103, 880.1}, {104, 1120}, {105, 880}, {106, 1000}, {108, 1000}, {2147483647, 1000},
    };
    Platform platform;
    platform.isAlive = [&](std::int32_t pid) { return live.contains(pid); };
    platform.processStartedAt = [&](std::int32_t pid) -> std::optional<Date> {
        if (pid == 106) return std::nullopt;  // alive, start time unknown
        const auto it = live.find(pid);
        return it == live.end() ? std::nullopt : std::optional<Date>(Date(it->second));
    };
    struct Case {
        std::string id;
        std::optional<ChatIndex::Run> run;
        bool terminate;
    };
    // All recorded starts are 1000. Pid 102 began at 1119.9, which is 119.9 away and still the
    // same process; pid 104 began at 1120, which is 120 away and no longer is. The limit holds in
    // the same way for an earlier start.
    const Case cases[] = {
        {"no-run", std::nullopt, false},
        {"pid-0", ChatIndex::Run{0, Date(1000)}, false},
        {"pid-1", ChatIndex::Run{1, Date(1000)}, false},
        {"pid-minus-1", ChatIndex::Run{-1, Date(1000)}, false},
        {"own-pid", ChatIndex::Run{own, Date(1000)}, false},
        {"same-start", ChatIndex::Run{101, Date(1000)}, true},
        {"119.9-later", ChatIndex::Run{102, Date(1000)}, true},
        {"119.9-earlier", ChatIndex::Run{103, Date(1000)}, true},
        {"120-later", ChatIndex::Run{104, Date(1000)}, false},
        {"120-earlier", ChatIndex::Run{105, Date(1000)}, false},
        {"start-unknown", ChatIndex::Run{106, Date(1000)}, false},
        {"dead", ChatIndex::Run{107, Date(1000)}, false},
        {"no-recorded-start", ChatIndex::Run{108, std::nullopt}, false},
        {"highest-pid", ChatIndex::Run{2147483647, Date(1000)}, true},
    };
    ChatIndex index;
    ChatIndex::Orphans expected;
    for (const auto& c : cases) {
        index.entries.push_back(entry(c.id, 0, false, c.run));
        if (c.run) expected.interrupted.push_back(c.id);
        if (c.terminate) expected.terminate.push_back(c.run->pid);
    }
    EXPECT_EQ(index.orphans(platform, own), expected);
    // The expected list was derived from the table, so it is checked against plain numbers as
    // well; a wrong flag in the table cannot pass unseen. The order is that of the entries.
    EXPECT_EQ(expected.terminate, (std::vector<std::int32_t>{101, 102, 103, 2147483647}));
}

TEST(ChatIndex, ExpiryKeepsPinnedRunningAndYoungEntries) {
    const Date now(10'000'000);
    ChatIndex index({
        entry("exactly-seven-days", now.secondsSince1970 - 604800),
        entry("a-tenth-younger", now.secondsSince1970 - 604799.9),
        entry("pinned-old", 0, true),
        entry("running-old", 0, false, ChatIndex::Run{10, std::nullopt}),
        entry("old", 1),
        entry("future", now.secondsSince1970 + 1e9),
    });
    std::vector<std::string> ids;
    for (const auto& e : index.expired(now)) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"exactly-seven-days", "old"}));
}

// Pinned entries come first whatever their age, so pinned-old with time 1 stands above z with 200.
// Within each group the latest activity leads, and equal times, as a and b have, are settled by
// id.
TEST(ChatIndex, HistoryOrder) {
    std::vector<ChatIndex::Entry> list{
        entry("c", 50),  entry("b", 100),
        entry("a", 100), entry("pinned-old", 1, true),
        entry("z", 200), entry("pinned-new", 300, true),
    };
    std::sort(list.begin(), list.end(), ChatIndex::historyOrder);
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"pinned-new", "pinned-old", "z", "a", "b", "c"}));
    // std::sort needs a strict order: an entry compared with its equal must give false, or the
    // sort has undefined behaviour.
    EXPECT_FALSE(ChatIndex::historyOrder(entry("a", 1), entry("a", 1)));
    EXPECT_TRUE(ChatIndex::historyOrder(entry("B", 1), entry("a", 1)));  // plain character order
}

// The folder is the base, then "chats", then the id in upper case, so both spellings of one UUID
// lead to the same folder. Text that is not exactly a UUID gives no path, which keeps ids with
// dots or slashes from pointing outside the base.
TEST(ChatIndex, WorkspaceFolderOfAChatID) {
    const std::filesystem::path base = "/data/Pirok";
    EXPECT_EQ(ChatIndex::workspace(idA, base), std::filesystem::path("/data/Pirok/chats/" + std::string(idA)));
    EXPECT_EQ(ChatIndex::workspace(idB, "/tmp/pirok-chats/"),
              std::filesystem::path("/tmp/pirok-chats/chats/1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D"));
    for (const char* bad : {"", "..", "../../etc", "0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F/..",
                            "0F4C2D9E5B6A4C1D9E8F7A6B5C4D3E2F", " 0F4C2D9E-5B6A-4C1D-9E8F-7A6B5C4D3E2F"}) {
        EXPECT_FALSE(ChatIndex::workspace(bad, base)) << bad;
    }
}
