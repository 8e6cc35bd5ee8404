/*
 * Turns one SessionDetail, or single values from it, into the strings, colours and flags that the
 * card draws. The functions share no state and can be called in any order, apart from one
 * hand-over: the text from terminal() is an argument of footer(), which puts it last. For a chat,
 * terminal() gets that text from folderName(). Kind job is tested before the source or the host is
 * looked at, so a chat is shown as a chat whatever those hold.
 */
#include "core/detail/DetailCard.h"

#include "core/bar/BarColours.h"
#include "core/bar/SessionIndicator.h"
#include "core/bar/StatusLine.h"
#include "core/base/UUID.h"
#include "core/shell/CatalogKeys.h"
#include "core/text/Text.h"

#include <vector>

namespace pirok {

namespace {

// The path without trailing slashes (the root stays "/").
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // An empty path comes back empty, and "//" is cut to "/". The result is a view into the
    // caller's text and lives no longer than that text.
    return path;
}

}  // namespace

DetailCard::Header DetailCard::header(const SessionDetail& detail, const Catalog& catalog, std::string_view language) {
    Header out;
    out.label = detail.label;
    const bool job = detail.kind == Signal::Kind::job;
    // A job that also has a source still gets the face, and its glyph stays empty.
    if (job) {
        out.mark = Header::Mark::face;
    } else if (detail.source) {
        out.mark = Header::Mark::glyph;
        out.glyph = detail.source;
    }
    if (detail.machine) {
        out.machine = text::uppercased(*detail.machine);
        out.separator = detail.source.has_value();
    }
    if (job) {
        out.kind = catalog.text("card.task", language);
    } else if (detail.source) {
        // The key is put together from the prefix and the source's raw value, so a new source
        // needs a catalogue text under its own key.
        out.kind = catalog.text(std::string(catalogKeys::sourcePrefix) + std::string(rawValue(*detail.source)),
                                language);
    }
    return out;
}

Colour DetailCard::phaseColour(Phase phase) {
    // There is no default case, so compilers that check switches can report a phase added without
    // a colour. The return after the switch covers values outside the enumeration.
    switch (phase) {
        case Phase::idle: return BarColours::textSecondary;
        case Phase::working: return BarColours::textPrimary;
        case Phase::waiting: return SessionIndicator::amber;
        case Phase::review: return SessionIndicator::green;
        case Phase::failed: return SessionIndicator::red;
    }
    return BarColours::textSecondary;
}

double DetailCard::statusOpacity(const std::optional<Signal::Machine::Dim>& dim) { return dim ? dimmedOpacity : 1; }

std::string DetailCard::title(Phase phase, std::optional<Signal::Activity::WaitKind> waitKind, const Catalog& catalog,
                              std::string_view language, const UpperCase& upperCase) {
    const std::string words = catalog.text(StatusLine::key(phase, waitKind), language);
    // An empty text has no first character to upper-case, so it goes back as it is.
    if (words.empty()) return words;
    const std::string first = text::prefix(words, 1);
    // Calling an empty std::function throws, so without one the upper-casing falls back to
    // text::uppercased, which is not told the language.
    const std::string upper = upperCase ? upperCase(first, language) : text::uppercased(first);
    // The rest is cut by the byte length of the original character, not of its upper-case form.
    // The two can differ: "ß" may become "SS", and a character can take several bytes.
    return upper + words.substr(first.size());
}

DetailCard::ButtonState DetailCard::button(const SessionHost& host, const Catalog& catalog, std::string_view language) {
    if (host.app()) return {catalog.text("card.go", language), true};
    if (const auto* closed = host.closed())
        return {catalog.text("card.closed", language, {{"app", closed->name}}), false};
    return {catalog.text("card.notFound", language), false};
}

std::optional<DetailCard::ButtonState> DetailCard::button(const SessionDetail& detail, const Catalog& catalog,
                                                          std::string_view language) {
    // The machine is tested before the kind, so a remote chat has no button either. Both tests
    // must precede the host overload: DetailModel leaves the host of such rows at NotFound, which
    // would read as "card.notFound".
    if (detail.machine) return std::nullopt;
    if (detail.kind == Signal::Kind::job) return ButtonState{catalog.text("card.return", language), true};
    return button(detail.host, catalog, language);
}

std::string DetailCard::folderName(std::string_view path, std::string_view home, const Catalog& catalog,
                                   std::string_view language) {
    const std::string_view trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    // A slash at position 0 means that the parent is the root, which cannot be "chats". For
    // "/a/chats/ID/" the trimmed path splits into last "ID" and parentPath "/a/chats", whose own
    // last part is "chats". A relative "chats/ID" has no second slash, so the whole parentPath is
    // compared.
    if (slash != std::string_view::npos && slash > 0) {
        const std::string_view last = trimmed.substr(slash + 1);
        const std::string_view parentPath = trimmed.substr(0, slash);
        const auto parentSlash = parentPath.rfind('/');
        const std::string_view parent = parentSlash == std::string_view::npos ? parentPath
                                                                              : parentPath.substr(parentSlash + 1);
        if (parent == "chats" && uuid::isText(last)) return catalog.text("chat.folder.workspace", language);
    }
    const std::string_view base = withoutTrailingSlashes(home);
    // With an empty home every absolute path would pass the prefix test below and gain a "~"; with
    // "/" the root itself would turn into "~".
    if (base.empty() || base == "/") return std::string(path);
    if (path == base) return "~";
    // The character after the prefix must be a slash. With home "/home/me", "/home/me/src" becomes
    // "~/src", while "/home/me2" stays whole.
    if (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/') {
        return "~" + std::string(path.substr(base.size()));
    }
    return std::string(path);
}

std::optional<std::string> DetailCard::terminal(const SessionDetail& detail, std::string_view home,
                                                const Catalog& catalog, std::string_view language) {
    if (detail.kind == Signal::Kind::job) {
        if (!detail.folder) return std::nullopt;
        return folderName(*detail.folder, home, catalog, language);
    }
    if (const auto* app = detail.host.app()) return app->name;
    // A closed application is still named here, although its button is not enabled.
    if (const auto* closed = detail.host.closed()) return closed->name;
    return std::nullopt;
}

std::optional<std::string> DetailCard::footer(std::optional<Date> enteredAt,
                                              const std::optional<Signal::Activity>& activity,
                                              const std::optional<std::string>& terminal,
                                              const std::optional<Signal::Machine::Dim>& dim, Date now,
                                              const Catalog& catalog, std::string_view language) {
    std::vector<std::string> parts;
    // The dim state takes the place of the phase's elapsed time, so the footer never shows two
    // durations.
    if (dim) {
        const std::string status = catalog.text(StatusLine::key(dim->reason), language);
        parts.push_back(
            catalog.text("status.line", language,
                         {{"status", status}, {"time", StatusLine::duration(now - dim->since, catalog, language)}}));
    } else if (enteredAt) {
        parts.push_back(StatusLine::duration(now - *enteredAt, catalog, language));
    }
    // Only an absent count is left out; a count of 0 still gives a part, worded by the plural key.
    if (activity && activity->toolCount) {
        const auto count = *activity->toolCount;
        std::string tools = count == 1 ? catalog.text("card.tools.one", language)
                                       : catalog.text("card.tools", language, {{"count", std::to_string(count)}});
        if (activity->countIsPartial) tools.insert(0, "~");
        parts.push_back(std::move(tools));
    }
    if (terminal) parts.push_back(*terminal);
    // This must come before front(), which is undefined on an empty vector.
    if (parts.empty()) return std::nullopt;
    std::string out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) out += " \u00B7 " + parts[i];
    return out;
}

}  // namespace pirok
