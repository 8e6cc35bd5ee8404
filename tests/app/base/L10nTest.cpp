/*
 * Holds the string catalogue to one list of known keys from two directions: the English table must
 * have exactly those keys with their placeholders, and the keys written in the sources or built at
 * run time must be on the list. The table tests read the tables compiled into the program, while
 * the last test runs the reader over a temporary folder of good, malformed and misplaced tables.
 * The scan of the sources needs the source tree on disk when the tests run.
 */
#include "app/base/L10n.h"

#include "core/model/AgentSource.h"
#include "core/shell/CatalogKeys.h"
#include "core/model/Signal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QResource>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace pirok;

namespace {

std::set<std::string> placeholdersIn(const std::string& text) {
    std::set<std::string> names;
    // The search resumes one past the opening brace, so "{a} of {b}" gives a and b. A brace that
    // is never closed ends the scan, since no later one could be closed either.
    for (std::size_t i = 0; (i = text.find('{', i)) != std::string::npos; ++i) {
        const auto end = text.find('}', i);
        if (end == std::string::npos) break;
        names.insert(text.substr(i + 1, end - i - 1));
    }
    return names;
}

// An empty list gives an empty set, which matches a text without placeholders. As sets, order and
// repeats don't count.
std::set<std::string> words(std::string_view list) {
    std::set<std::string> out;
    // The braces matter: with parentheses this line would declare a function.
    std::istringstream in{std::string(list)};
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

bool isKnown(std::string_view key) {
    for (const auto& k : catalogKeys::known) {
        if (k.key == key) return true;
    }
    return false;
}

// Without an English table this returns an empty one, static so that the reference stays valid,
// and each known key is then reported as lacking its text.
const Catalog::Table& english() {
    static const Catalog::Table empty;
    const auto& tables = L10n::catalog().tables();
    const auto en = tables.find(std::string_view("en"));
    return en == tables.end() ? empty : en->second;
}

}  // namespace

TEST(L10n, TheResourceRootHoldsTheEnglishTable) {
    const auto root = L10n::root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, ":/");
    const auto& languages = L10n::catalog().languages();
    ASSERT_FALSE(languages.empty());
    EXPECT_EQ(languages.front(), "en");
    EXPECT_EQ(L10n::catalog().text("menu.quit", "en"), "Quit Pirok");
    // Whatever the user prefers, the language is one the catalogue has.
    EXPECT_NE(std::find(languages.begin(), languages.end(), L10n::language()), languages.end());
}

// The table is read at every start: stored as it is, it is read in place, with no decompressor.
TEST(L10n, TheEnglishTableIsStoredUncompressed) {
    // The resource is opened directly here, not through the catalogue, so the test registers it
    // first and also works when run alone.
    L10n::registerResources();
    const QResource table(QStringLiteral(":/en.lproj/Pirok.strings"));
    ASSERT_TRUE(table.isValid());
    EXPECT_EQ(table.compressionAlgorithm(), QResource::NoCompression);
    // An empty table would pass the compression check too.
    EXPECT_GT(table.size(), 0);
}

TEST(L10n, EveryKnownKeyHasAnEnglishTextWithItsPlaceholders) {
    const auto& en = english();
    std::set<std::string> seen;
    for (const auto& k : catalogKeys::known) {
        EXPECT_TRUE(seen.insert(std::string(k.key)).second) << "listed twice: " << k.key;
        const auto found = en.find(k.key);
        if (found == en.end()) {
            ADD_FAILURE() << "no English text for " << k.key;
            continue;
        }
        EXPECT_FALSE(found->second.empty()) << k.key;
        EXPECT_EQ(placeholdersIn(found->second), words(k.placeholders)) << k.key << " = " << found->second;
    }
    // The English table holds nothing the application does not look up.
    for (const auto& [key, text] : en) EXPECT_TRUE(isKnown(key)) << "not a known key: " << key;
}

// The scan of the sources sees only the prefixes of these keys. A case added to either enum is
// covered here by itself; the failure names are listed by hand.
TEST(L10n, KeysBuiltAtRunTimeAreKnown) {
    for (const auto source : allCases<AgentSource>()) {
        EXPECT_TRUE(isKnown(std::string(catalogKeys::sourcePrefix) + std::string(rawValue(source))));
    }
    for (const auto phase : allCases<Phase>()) {
        EXPECT_TRUE(isKnown("status." + std::string(rawValue(phase))));
    }
    for (const char* failure : {"authentication", "portBusy", "hostKey", "hostName", "unreachable", "other"}) {
        EXPECT_TRUE(isKnown(std::string(catalogKeys::remoteFailurePrefix) + failure));
    }
}

// Every quoted text in the sources that looks like a key of a catalogue group ("menu.…") must be
// a known key, or, ending in ".", the prefix of one.
TEST(L10n, EveryKeyInTheSourcesIsKnown) {
    const std::filesystem::path sources = std::filesystem::path(PIROK_SOURCE_DIR) / "src";
    ASSERT_TRUE(std::filesystem::is_directory(sources));
    std::size_t literals = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string code = pirok::testing::readFile(entry.path());
        // The header has no increment: the body moves i past the closing quote before any
        // continue. A quote at 10 closed at 20 yields characters 11 to 19, and the search resumes
        // at 21. A line's end also closes a text, so a stray quote can't upset the pairing on
        // later lines.
        for (std::size_t i = 0; (i = code.find('"', i)) != std::string::npos;) {
            const auto end = code.find_first_of("\"\n", i + 1);
            if (end == std::string::npos) break;
            const std::string literal = code.substr(i + 1, end - i - 1);
            i = end + 1;
            bool inGroup = false;
            for (const auto group : catalogKeys::groups) inGroup = inGroup || literal.starts_with(group);
            // A space, brace, percent sign or backslash marks prose, a format or an escape rather
            // than a key.
            if (!inGroup || literal.find_first_of(" {}%\\") != std::string::npos) continue;
            bool setting = false;
            // Settings keys can begin like a catalogue group but have no text in the table.
            for (const auto key : catalogKeys::settingsKeys) setting = setting || literal == key;
            if (setting) continue;
            ++literals;
            if (literal.ends_with('.')) {
                bool prefix = false;
                for (const auto& k : catalogKeys::known) prefix = prefix || k.key.starts_with(literal);
                EXPECT_TRUE(prefix) << entry.path() << ": no key begins with " << literal;
            } else {
                EXPECT_TRUE(isKnown(literal)) << entry.path() << ": " << literal << " is not a known key";
            }
        }
    }
    // Guards against a scan that passes because it found nothing to check.
    EXPECT_GT(literals, catalogKeys::known.size());  // the list itself is among the sources
}

TEST(L10n, ReadsTablesFromAFolderOnDisk) {
    pirok::testing::TempDir dir;
    dir.write("en.lproj/Pirok.strings", "\"k\" = \"english {x}\";\n\"e\" = \"only english\";");
    dir.write("fr.lproj/Pirok.strings", "\"k\" = \"français {x}\";");
    // A list where a table of pairs belongs: it is logged and adds no language.
    dir.write("de.lproj/Pirok.strings", "(\"a list\")");
    dir.write("xx.lproj/readme.txt", "no table here");
    dir.write(".hidden.lproj/Pirok.strings", "\"k\" = \"hidden\";");
    dir.write("notes.LPROJ/Pirok.strings", "\"k\" = \"no\";");
    std::filesystem::create_directories(dir / "dir.lproj/Pirok.strings");  // a folder, not a file
    std::vector<std::string> lines;
    const auto catalog = L10n::read(QString::fromStdString(dir.path().string()),
                                    [&](const std::string& line) { lines.push_back(line); });
    // English leads although ".hidden" sorts before it; the folder without a table and the one
    // with the upper-case suffix are passed over without a log line.
    EXPECT_EQ(catalog.languages(), (std::vector<std::string>{"en", ".hidden", "fr"}));
    EXPECT_EQ(catalog.text("k", "fr", {{"x", "1"}}), "français 1");
    EXPECT_EQ(catalog.text("e", "fr"), "only english");
    // Folders may be listed in any order, so the lines are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected{
        "Pirok: string table unreadable: " + (dir / "de.lproj/Pirok.strings").string(),
        "Pirok: string table unreadable: " + (dir / "dir.lproj/Pirok.strings").string(),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(L10n::read(QString::fromStdString((dir / "missing").string()), {}).tables().empty());
    EXPECT_TRUE(L10n::read(std::nullopt, {}).tables().empty());
}
