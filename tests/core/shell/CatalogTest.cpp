/*
 * Tests a catalogue of translated texts from its file format up to the finished text. parseTable
 * turns the bytes of a strings file into keys and values, read collects one table per language
 * folder, resolve picks a language from the user's preferences, and text looks up a key and fills
 * its placeholders. Folders are simulated by MemoryFolder, whose callbacks stand for the file
 * system, and log messages are gathered in Lines. Both hand out callbacks that point back to them,
 * so they have to outlive the catalogue work that uses them.
 */
#include "core/shell/Catalog.h"

#include <gtest/gtest.h>

#include <map>

using namespace pirok;

namespace {

// A folder held in memory: entry name to the table file's content (none: no table file).
struct MemoryFolder {
    // A vector and not a map, so that the listing order is the order written in the test. The
    // expected log lines depend on it.
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    bool listable = true;
    std::vector<std::string> unreadable;  // table files whose read fails

    // The callbacks capture this and read the members when they are called. Later changes to the
    // members are seen, and the object must not be moved or destroyed while the result is in use.
    Catalog::Folder folder() const {
        Catalog::Folder f;
        f.list = [this]() -> std::optional<std::vector<std::string>> {
            if (!listable) return std::nullopt;
            std::vector<std::string> names;
            for (const auto& [name, content] : entries) names.push_back(name);
            return names;
        };
        // A file marked unreadable still exists here. That lets a test tell a folder without a
        // table, which is passed over silently, from a table whose read fails, which is logged.
        f.exists = [this](const std::string& relative) { return find(relative) != nullptr; };
        f.read = [this](const std::string& relative) -> std::optional<std::string> {
            for (const auto& u : unreadable) {
                if (u == relative) return std::nullopt;
            }
            const auto* content = find(relative);
            if (!content) return std::nullopt;
            return *content;
        };
        // The made-up /res/ prefix shows up in the log lines, which proves that messages name the
        // full path and not the relative one.
        f.fullPath = [](const std::string& relative) { return "/res/" + relative; };
        return f;
    }

    // Returns a pointer into entries, valid until that vector changes, or null if the name is
    // unknown or has no content. For "de.lproj/Pirok.strings" it matches the entry "de.lproj".
    const std::string* find(const std::string& relative) const {
        for (const auto& [name, content] : entries) {
            if (content && name + "/Pirok.strings" == relative) return &*content;
        }
        return nullptr;
    }
};

struct Lines {
    std::vector<std::string> lines;
    // The callback appends to this object, so a Lines has to be declared before the catalogue that
    // logs into it.
    Catalog::Log log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

Catalog::Table table(std::initializer_list<std::pair<const std::string, std::string>> entries) {
    return Catalog::Table(entries.begin(), entries.end());
}

}  // namespace

TEST(CatalogTable, ReadsTheTextForm) {
    const std::string source = R"(/* a block
       comment */
// a line comment
"menu.quit" = "Quit Pirok";
"quote" = "say \"hi\" \\ done";
"lines"="one\ntwo\tthree";   // trailing comment
"unicode" = "\U00e9\U2026 \UD83D\UDE00";
unquoted.key = value_1;
'single' = 'it\'s';
"shorthand";
"dup" = "first";
"dup" = "last";
"utf8" = "Grüße …";
)";
    const auto t = Catalog::parseTable(source);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->at("menu.quit"), "Quit Pirok");
    EXPECT_EQ(t->at("quote"), "say \"hi\" \\ done");
    EXPECT_EQ(t->at("lines"), "one\ntwo\tthree");
    // Characters beyond U+FFFF are written as two escapes that must be joined: D83D and DE00 give
    // 10000 + 3D * 400 + 200 = 1F600, all in hexadecimal.
    EXPECT_EQ(t->at("unicode"), "\u00e9\u2026 \U0001F600");
    EXPECT_EQ(t->at("unquoted.key"), "value_1");
    EXPECT_EQ(t->at("single"), "it's");
    // A key without an equals sign stands for itself as its value.
    EXPECT_EQ(t->at("shorthand"), "shorthand");
    EXPECT_EQ(t->at("dup"), "last");
    EXPECT_EQ(t->at("utf8"), "Grüße …");
    // The source has ten entries, but "dup" occurs twice and the later one replaces the earlier,
    // which leaves nine.
    EXPECT_EQ(t->size(), 9u);
}

TEST(CatalogTable, AcceptsBracesByteOrderMarksAndEmptyFiles) {
    const auto braced = Catalog::parseTable("{ \"a\" = \"1\"; b = \"2\"; }  // end\n");
    ASSERT_TRUE(braced);
    EXPECT_EQ(braced->at("a"), "1");
    EXPECT_EQ(braced->at("b"), "2");

    // The mark must be skipped. If it were kept, it would become part of the first token and "k"
    // would not be found.
    const auto bom = Catalog::parseTable("\xEF\xBB\xBF\"k\" = \"v\";");
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->at("k"), "v");

    // UTF-16 little endian with its mark: "k" = "é😀";
    const std::u16string u16 = u"\"k\" = \"\u00e9\U0001F600\";";
    std::string le = "\xFF\xFE";
    std::string be = "\xFE\xFF";
    // Writes each 16-bit unit in both byte orders: é is 00E9, so it becomes E9 00 in one and 00 E9
    // in the other. The emoji takes two units, which the parser has to join again.
    for (char16_t c : u16) {
        le.push_back(static_cast<char>(c & 0xFF));
        le.push_back(static_cast<char>(c >> 8));
        be.push_back(static_cast<char>(c >> 8));
        be.push_back(static_cast<char>(c & 0xFF));
    }
    for (const auto& bytes : {le, be}) {
        const auto t = Catalog::parseTable(bytes);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->at("k"), "\u00e9\U0001F600");
    }

    // A file with nothing but blanks and comments is a valid table without entries, not an error.
    const auto empty = Catalog::parseTable("  /* nothing */ \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(CatalogTable, RefusesWhatIsNoDictionaryOfTexts) {
    // One bad spot refuses the whole table, even after a complete entry such as "a" = "b"; so a
    // damaged file does not give half a table.
    const char* refused[] = {
        "( \"a\", \"b\" )",             // a list
        "<0fbd77>",                     // data
        "\"a\" = ( \"x\" );",           // a list among the values
        "\"a\" = { \"b\" = \"c\"; };",  // a dictionary among the values
        "\"a\" = <00>;",                // data among the values
        "\"a\" = \"b\"",                // no semicolon
        "\"a\" \"b\";",                 // no equals sign
        "\"a\" = \"unterminated;",
        "\"a\" = \"b\"; /* never closed",
        "{ \"a\" = \"b\"; ",  // no closing brace
        "{ \"a\" = \"b\"; } extra",
        "\"a\" = = \"b\";",
        "\"a\" = \"b\"; }",
        "\"bad\xFF\" = \"utf8\";",  // not UTF-8
        "\"a\" = \"\\U\";",         // \U without digits
        "= \"b\";",
        "\"a\" = 'it''s';",  // two texts side by side
    };
    for (const char* text : refused) {
        EXPECT_FALSE(Catalog::parseTable(text)) << text;
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of the literal. Passed as plain C strings, the texts below
    // would end at their first zero byte.
    EXPECT_FALSE(Catalog::parseTable("\xFF\xFE\x22"sv));              // an odd number of UTF-16 bytes
    EXPECT_FALSE(Catalog::parseTable("\xFF\xFE\x00\xD8\x41\x00"sv));  // a lone high surrogate
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, \x00c would be a single character.
    EXPECT_FALSE(
        Catalog::parseTable("\"a\" = \"b\x00"
                            "c\";"sv));  // a NUL character
}

TEST(Catalog, OrdersLanguagesWithEnglishFirst) {
    Catalog::Tables tables;
    for (const char* code : {"pt-BR", "fr", "en-GB", "de", "Base", "en"}) tables[code] = {};
    // After English the order is by character code, which puts the capital B of "Base" before the
    // lower-case names.
    EXPECT_EQ(Catalog(tables).languages(), (std::vector<std::string>{"en", "Base", "de", "en-GB", "fr", "pt-BR"}));
    EXPECT_TRUE(Catalog().languages().empty());
}

TEST(Catalog, ReadsLanguageFoldersAndLogsUnreadableTables) {
    MemoryFolder root;
    root.entries = {
        {"Base.lproj", "\"k\" = \"base\";"},
        {"en.lproj", "\"k\" = \"english\";"},
        {"de.lproj", "\"k\" = \"deutsch\";"},
        {"xx.lproj", std::nullopt},               // no table file: silently absent
        {"notes.LPROJ", "\"k\" = \"x\";"},        // the extension is compared exactly
        {"list.lproj", "(\"a\")"},                // a list
        {"nested.lproj", "\"k\" = { a = b; };"},  // a value that is not a text
        {"gone.lproj", "\"k\" = \"v\";"},         // reading fails
        {".lproj", "\"k\" = \"v\";"},             // no language name
        {"Pirok.strings", "\"k\" = \"v\";"},
    };
    root.unreadable = {"gone.lproj/Pirok.strings"};
    Lines log;
    const auto catalog = Catalog::read(root.folder(), log.log());
    EXPECT_EQ(catalog.languages(), (std::vector<std::string>{"en", "Base", "de"}));
    // The lines follow the order of the listing. A table that cannot be parsed and one that cannot
    // be read give the same message, while folders that are no language folders give none.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Pirok: string table unreadable: /res/list.lproj/Pirok.strings",
                             "Pirok: string table unreadable: /res/nested.lproj/Pirok.strings",
                             "Pirok: string table unreadable: /res/gone.lproj/Pirok.strings",
                         }));
    EXPECT_EQ(catalog.text("k", "de"), "deutsch");
}

TEST(Catalog, NoFolderOrAnUnlistableOneGivesNoTablesSilently) {
    Lines log;
    // No folder at all is a valid start and gives an empty catalogue.
    EXPECT_TRUE(Catalog::read(std::nullopt, log.log()).tables().empty());
    MemoryFolder root;
    root.entries = {{"en.lproj", "\"k\" = \"v\";"}};
    // The entry above would be a good table, so an empty result shows that the failed listing
    // decides.
    root.listable = false;
    const auto catalog = Catalog::read(root.folder(), log.log());
    EXPECT_TRUE(catalog.tables().empty());
    EXPECT_TRUE(log.lines.empty());
    // English is the answer even when no table exists, so callers get a language code in any case.
    EXPECT_EQ(catalog.resolve({"de-DE", "en"}), "en");
    // Lookups in an empty catalogue give the key and log each time.
    EXPECT_EQ(catalog.text("menu.quit", "en"), "menu.quit");
    EXPECT_EQ(catalog.text("menu.quit", "en"), "menu.quit");
    // The same missing key is reported once per lookup and not only the first time.
    EXPECT_EQ(log.lines, (std::vector<std::string>(2, "Pirok: no catalogue key: menu.quit")));
}

TEST(Catalog, FallsBackToEnglishThenToTheKey) {
    Lines log;
    Catalog::Tables tables;
    tables["en"] = table({{"only.en", "English {name}"}, {"both", "both en"}});
    tables["fr"] = table({{"both", "les deux"}});
    const Catalog catalog(tables, log.log());
    EXPECT_EQ(catalog.text("both", "fr"), "les deux");
    // A text found in English counts as found: its placeholders are filled and nothing is logged.
    EXPECT_EQ(catalog.text("only.en", "fr", {{"name", "Ann"}}), "English Ann");
    EXPECT_TRUE(log.lines.empty());
    // The key is returned as it stands although a value for {name} is given, so it can still be
    // recognised as a key.
    EXPECT_EQ(catalog.text("a.{name}", "fr", {{"name", "x"}}), "a.{name}");  // the key stays unfilled
    EXPECT_EQ(catalog.text("a.{name}", "xx"), "a.{name}");
    // Two lookups, two lines: a language without a table is not reported separately.
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Pirok: no catalogue key: a.{name}");
}

TEST(Catalog, ResolvesPreferredLanguages) {
    Catalog::Tables tables;
    for (const char* code : {"en", "Base", "de", "en-GB", "fr", "pt-BR", "zh-Hans"}) tables[code] = {};
    const Catalog catalog(tables);
    struct Case {
        std::vector<std::string> preferred;
        std::string expected;
    };
    // A preference is tried as written, then without its last parts, then against other regions of
    // the language. So "en-US" gives "en" and not "en-GB", while "pt-PT" gives "pt-BR" because
    // there is no plain "pt". The next preference counts only if this one finds nothing.
    const Case cases[] = {
        {{"de-DE", "en"}, "de"},  // the region falls away
        {{"fr"}, "fr"},
        {{"en-GB", "de"}, "en-GB"},
        {{"en-US"}, "en"},
        {{"pt_BR.UTF-8"}, "pt-BR"},  // a POSIX locale name
        {{"pt-br"}, "pt-BR"},        // case does not matter
        {{"pt-PT"}, "pt-BR"},        // another region of the same language
        {{"zh-Hans-CN"}, "zh-Hans"},
        {{"ja", "fr-CA"}, "fr"},  // the first preference that any table serves
        {{"ja"}, "en"},           // nothing matches: English
        {{}, "en"},
        {{"C"}, "en"},
        {{"base"}, "en"},  // Base is never a preference's match
    };
    for (const auto& c : cases) {
        // The label takes the first preference, which an empty list does not have.
        EXPECT_EQ(catalog.resolve(c.preferred), c.expected) << (c.preferred.empty() ? "" : c.preferred[0]);
    }
    EXPECT_EQ(Catalog().resolve({"de", "fr"}), "en");
    Catalog::Tables onlyFrench;
    onlyFrench["fr"] = {};
    // Without an English table the fallback is a language that does exist, here French, though it
    // was not asked for.
    EXPECT_EQ(Catalog(onlyFrench).resolve({"de"}), "fr");
}

TEST(Catalog, FillsPlaceholders) {
    struct Case {
        std::string text;
        Catalog::Values values;
        std::string expected;
    };
    // A placeholder is a brace pair around ASCII letters and digits only, so {_x} and { b } stay
    // as they are, and so does a name without a value. The text is gone through once: "{a}{b}"
    // with a = "{b}" and b = "2" gives "{b}2". In "{ab{cd}" the first brace is plain text and the
    // search starts again at the second, giving "{ab!".
    const Case cases[] = {
        {"Hello {name}, {count} new", {{"name", "Ann"}}, "Hello Ann, {count} new"},
        {"{1} {a1} {_x} { b }", {{"1", "one"}, {"a1", "A"}, {"_x", "X"}, {"b", "B"}}, "{1} A {_x} { b }"},
        {"{{name}}", {{"name", "x"}}, "{x}"},
        {"{name}", {{"name", "{name}"}}, "{name}"},  // a value is not filled again
        {"{a}{b}", {{"a", "{b}"}, {"b", "2"}}, "{b}2"},
        {"no braces", {{"name", "x"}}, "no braces"},
        {"{ab{cd}", {{"cd", "!"}}, "{ab!"},
        {"{unclosed", {{"unclosed", "x"}}, "{unclosed"},
        {"é {n} …{n}", {{"n", "ñ"}}, "é ñ …ñ"},
        {"{x}", {}, "{x}"},
        {"{A9z}", {{"A9z", "ok"}}, "ok"},
        {"{é}", {{"é", "x"}}, "{é}"},  // only ASCII letters name a placeholder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Catalog::fill(c.text, c.values), c.expected) << c.text;
    }
}
