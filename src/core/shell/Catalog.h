#pragma once
// The string catalogue: one table of texts per language, looked up by key and filled with named
// values ("Hello {name}"). A catalogue is an immutable value; it is read once from the string
// tables "<language>.lproj/Pirok.strings" under one folder.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pirok {

class Catalog {
public:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // Key to text.
    using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
    // Language code to table.
    using Tables = std::unordered_map<std::string, Table, Hash, std::equal_to<>>;
    // Placeholder name to value.
    using Values = std::map<std::string, std::string, std::less<>>;
    // Receives each log line ("Pirok: …").
    using Log = std::function<void(const std::string& line)>;

    // What reading the tables asks of the folder they lie in. Names are relative to the folder.
    struct Folder {
        // The names of the folder's entries (hidden ones too, sub-folders not entered); none when
        // the folder cannot be listed.
        std::function<std::optional<std::vector<std::string>>()> list;
        // Whether anything exists at the relative path.
        std::function<bool(const std::string& relative)> exists;
        // The whole file; none when it cannot be read.
        std::function<std::optional<std::string>(const std::string& relative)> read;
        // The full path of a relative one, for log lines.
        std::function<std::string(const std::string& relative)> fullPath;
    };

    static constexpr std::string_view tableFile = "Pirok.strings";
    static constexpr std::string_view folderExtension = "lproj";

    // No tables: every lookup gives its key.
    Catalog() = default;
    // Keeps the tables and orders their codes: "en" first, then by code point.
    explicit Catalog(Tables tables, Log log = {});
    // Reads every "<language>.lproj/Pirok.strings" under the folder; never fails. A table that
    // cannot be read or is not a table of texts is logged and left out; no folder gives no tables.
    static Catalog read(const std::optional<Folder>& root, Log log = {});

    // A string table in its text form ("key" = "text"; with /* */ and // comments), as UTF-8,
    // or UTF-16 with a byte-order mark. None when it is not a dictionary of texts.
    static std::optional<Table> parseTable(std::string_view bytes);

    const Tables& tables() const { return tables_; }
    const std::vector<std::string>& languages() const { return languages_; }

    // The language among `languages` that the preferences (most preferred first) select;
    // "en" when there are no tables.
    std::string resolve(const std::vector<std::string>& preferred) const;

    // The text of a key in the language, else in "en", filled with the values; else the key
    // itself, unfilled, with the log line "Pirok: no catalogue key: <key>".
    std::string text(std::string_view key, std::string_view language, const Values& values = {}) const;

    // Every placeholder {name} (an ASCII letter, then ASCII letters and digits) that has a value
    // is replaced by it; others stay as written. Values are inserted as they are.
    static std::string fill(std::string_view text, const Values& values);

private:
    Tables tables_;
    std::vector<std::string> languages_;
    Log log_;
};

}  // namespace pirok
