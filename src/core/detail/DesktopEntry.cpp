/*
 * Reads desktop entry text and builds an index that leads from executables and window classes back
 * to entries. `parse` fills one entry; the index constructor then drops repeated ids and uses
 * `program` and the caller's `resolve` to work out which paths belong to each usable entry.
 * `outermost` ranks matches among those paths, while the other lookups scan the entries
 * themselves. Programs refer to entries by position and lookups return pointers into `entries_`,
 * so that vector must stay unchanged while either is in use.
 */
#include "core/detail/DesktopEntry.h"

#include "core/text/Text.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace pirok {

namespace {

// The result is a view into the input. A carriage return is dropped only at the end, which lets
// files with CRLF line ends parse.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The escapes of a string value: \s \n \t \r \\.
std::string unescapeValue(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        switch (s[++i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                // An unknown escape keeps its backslash, so a later reader such as `arguments`
                // still sees it.
                out.push_back('\\');
                out.push_back(s[i]);
                break;
        }
    }
    return out;
}

// The comparison is exact: "True" and "1" count as false.
bool isTrue(std::string_view value) { return value == "true"; }

// The arguments of an Exec line, quoted arguments unquoted.
std::vector<std::string> arguments(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string argument;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                // Inside quotes a backslash makes the next character literal, so "a\"b" yields a"b
                // instead of ending at the inner quote. This is a second round of unescaping,
                // after the one `parse` applies to the value.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                argument.push_back(line[i++]);
            }
            // With no closing quote the argument runs to the end of the line and this steps one
            // past it, which is why the check above uses >=.
            ++i;  // the closing quote
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') argument.push_back(line[i++]);
        }
        out.push_back(std::move(argument));
    }
    return out;
}

// Requires a nonempty name of ASCII letters, digits and underscores that does not begin with a
// digit: "A1=x" passes, "1A=x", "=x" and "--a=x" do not.
bool isAssignment(std::string_view argument) {
    const auto equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    for (std::size_t i = 0; i < equals; ++i) {
        const char c = argument[i];
        const bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string withoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Counts slashes, so "/opt" has depth 1 and "/opt/app" depth 2; a trailing slash would count too.
std::size_t depth(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

// Whether a path lies below a folder (a folder is not a text prefix).
bool isInside(std::string_view path, std::string_view folder) {
    // With the folder "/opt/app", "/opt/app/run" is inside, but "/opt/apple/run" and the folder
    // itself are not. The folder must come without a trailing slash.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text, std::string id, std::string file) {
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.file = std::move(file);
    bool inGroup = false;
    bool found = false;
    // The first of repeated keys counts; only the keys read here are looked at, so only they
    // are remembered (a file holds many more, one Name per language).
    static constexpr std::string_view read[] = {"Name",      "Exec",   "StartupWMClass", "Type",
                                                "NoDisplay", "Hidden", "Terminal"};
    unsigned seen = 0;
    text::forEachLine(text, [&](std::string_view raw) {
        const std::string_view line = trimBlanks(raw);
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            found = found || inGroup;
            return;
        }
        if (!inGroup) return;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return;
        const std::string_view key = trimBlanks(line.substr(0, equals));
        const auto known = std::find(std::begin(read), std::end(read), key);
        if (known == std::end(read)) return;
        // One bit per position in `read`: Exec at index 1 has the bit 2. Whichever line sets the
        // bit first wins, even with an empty value. A key such as "Name[de]" matches nothing in
        // `read` and never reaches this point.
        const unsigned bit = 1u << (known - std::begin(read));
        if (seen & bit) return;
        seen |= bit;
        const std::string_view value = trimBlanks(line.substr(equals + 1));
        if (key == "Name") entry.name = unescapeValue(value);
        else if (key == "Exec") entry.exec = unescapeValue(value);
        else if (key == "StartupWMClass") entry.startupWMClass = unescapeValue(value);
        else if (key == "Type") entry.application = value == "Application";
        else if (key == "NoDisplay") entry.noDisplay = isTrue(value);
        else if (key == "Hidden") entry.hidden = isTrue(value);
        else if (key == "Terminal") entry.terminal = isTrue(value);
    });
    // A group without any known key still gives an entry, with its defaults; the index later skips
    // it because `application` is false.
    if (!found) return std::nullopt;
    return entry;
}

// For "env A=1 /opt/app/run %U" the index moves past "env" and "A=1" and the result is
// "/opt/app/run". Later arguments, placeholders included, are ignored.
std::optional<std::string> DesktopEntry::program(std::string_view exec) {
    const auto args = arguments(exec);
    std::size_t i = 0;
    if (!args.empty() && (args[0] == "env" || args[0].ends_with("/env"))) {
        i = 1;
        while (i < args.size() && isAssignment(args[i])) ++i;
    }
    if (i >= args.size() || args[i].empty()) return std::nullopt;
    return args[i];
}

std::string DesktopEntry::idFor(std::string_view relative) {
    std::string id(relative);
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

std::string DesktopEntry::displayName() const {
    if (!name.empty()) return name;
    std::string_view base = id;
    if (base.ends_with(".desktop")) base.remove_suffix(8);
    return std::string(base);
}

bool DesktopIndex::isSharedFolder(const std::string& folder, const std::vector<std::string>& shared) {
    static const std::set<std::string, std::less<>> system{
        "/",
        "/bin",
        "/sbin",
        "/lib",
        "/lib32",
        "/lib64",
        "/usr",
        "/usr/bin",
        "/usr/sbin",
        "/usr/lib",
        "/usr/lib32",
        "/usr/lib64",
        "/usr/libexec",
        "/usr/share",
        "/usr/games",
        "/usr/local",
        "/usr/local/bin",
        "/usr/local/sbin",
        "/usr/local/lib",
        "/usr/local/libexec",
        "/usr/local/share",
        "/usr/local/games",
        "/opt",
        "/snap",
        "/snap/bin",
        "/home",
        "/tmp",
        "/var",
        "/etc",
    };
    // Trailing slashes are removed here and from each shared folder, so "/usr/" and "/usr" compare
    // equal.
    const std::string f = withoutTrailingSlash(folder);
    if (system.contains(f)) return true;
    // The architecture folders such as /usr/lib/x86_64-linux-gnu.
    if (f.starts_with("/usr/lib/") && f.find('/', 9) == std::string::npos && f.find("-linux-") != std::string::npos) {
        // The search from 9, just past "/usr/lib/", admits direct children only:
        // "/usr/lib/x86_64-linux-gnu/app" can still be an install folder.
        return true;
    }
    return std::any_of(shared.begin(), shared.end(),
                       [&](const std::string& s) { return withoutTrailingSlash(s) == f; });
}

DesktopIndex::DesktopIndex(std::vector<DesktopEntry> entries, const Resolve& resolve,
                           const std::vector<std::string>& shared) {
    std::set<std::string, std::less<>> ids;
    for (auto& entry : entries) {
        // Insertion copies the id before the entry is moved. Hidden entries claim their id here
        // too and are skipped only below, so a hidden entry also suppresses later ones with the
        // same id.
        if (!ids.insert(entry.id).second) continue;  // shadowed by an entry of higher precedence
        entries_.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& entry = entries_[i];
        if (!entry.application || entry.hidden) continue;
        const auto program = DesktopEntry::program(entry.exec);
        if (!program || !resolve) continue;
        const auto path = resolve(*program);
        if (!path || !path->starts_with('/')) continue;
        const std::filesystem::path resolved(*path);
        std::filesystem::path folder = resolved.parent_path();
        std::string helpers;
        // "/opt/app/bin/run" gives the install folder "/opt/app" and the helper folder
        // "/opt/app/libexec/run"; "/opt/app/run" gives "/opt/app" and no helper folder.
        if (folder.filename() == "bin" || folder.filename() == "sbin") {
            folder = folder.parent_path();
            helpers = (folder / "libexec" / resolved.filename()).string();
        }
        std::string install = folder.string();
        // A shared or top-level folder such as "/data" would claim unrelated programs. Without an
        // install folder, the entry matches only by its exact program path or its helper folder,
        // which is kept.
        if (isSharedFolder(install, shared) || depth(install) < 2) install.clear();
        programs_.push_back(Program{i, *path, std::move(install), std::move(helpers)});
    }
}

const DesktopEntry* DesktopIndex::byID(std::string_view id) const {
    for (const auto& e : entries_) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

// Finds only entries that survived the removal of repeated ids, so the file of a shadowed entry
// gives null.
const DesktopEntry* DesktopIndex::byFile(std::string_view file) const {
    for (const auto& e : entries_) {
        if (e.file == file) return &e;
    }
    return nullptr;
}

const DesktopEntry* DesktopIndex::outermost(std::string_view executable) const {
    const DesktopEntry* best = nullptr;
    std::tuple<bool, std::size_t, std::string_view> bestRank;
    for (const auto& p : programs_) {
        std::size_t matchDepth = 0;
        if (!p.installFolder.empty() && isInside(executable, p.installFolder)) {
            matchDepth = depth(p.installFolder);
        } else if (p.path == executable || (!p.helperFolder.empty() && isInside(executable, p.helperFolder))) {
            // A match by program path or helper folder ranks by the depth of the program itself:
            // "/usr/bin/app" counts 3.
            matchDepth = depth(p.path);
        } else {
            continue;
        }
        const auto& entry = entries_[p.entry];
        // The smallest rank wins, and false sorts before true, so host entries come first. For
        // "/opt/suite/tools/run", install folder "/opt/suite" (2) beats "/opt/suite/tools" (3),
        // unless only the latter's entry is a host. The id settles ties, so the result does not
        // depend on entry order.
        const auto rank = std::make_tuple(!entry.isHost(), matchDepth, std::string_view(entry.id));
        // The null test is needed because the default `bestRank` would sort ahead of real matches.
        if (!best || rank < bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best;
}

const DesktopEntry* DesktopIndex::forWindowClass(std::string_view instance, std::string_view windowClass) const {
    // Returns the first matching host at once, else the first match of another kind, in order of
    // precedence.
    const auto pick = [&](auto matches) -> const DesktopEntry* {
        const DesktopEntry* fallback = nullptr;
        for (const auto& e : entries_) {
            if (!e.application || e.hidden || e.startupWMClass.empty() || !matches(e.startupWMClass)) continue;
            if (e.isHost()) return &e;
            if (!fallback) fallback = &e;
        }
        return fallback;
    };
    const auto exact = [&](const std::string& c) { return c == windowClass || c == instance; };
    // The exact pass covers all entries before the loose one starts, so an exact match that is no
    // host still beats a host that differs in case.
    if (const auto* e = pick(exact)) return e;
    const auto loose = [&](const std::string& c) {
        const auto lc = asciiLower(c);
        return (!windowClass.empty() && lc == asciiLower(windowClass)) ||
               (!instance.empty() && lc == asciiLower(instance));
    };
    return pick(loose);
}

}  // namespace pirok
