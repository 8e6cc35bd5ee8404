/*
 * Finds the most recently modified rollout, reads its end and searches the lines backwards for the
 * last one that yields a usable window. Control runs from reload() through newestRollout() and
 * tail() to lastReading(), and a success replaces the held signals as a whole. When a rollout is
 * found but gives nothing, the failure flag is set and the old signals stay; when no rollout is
 * found, the flag is cleared and they stay as well.
 */
#include "core/providers/CodexUsageProvider.h"

#include "core/base/Files.h"
#include "core/base/JsonRead.h"
#include "core/text/ISO8601.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pirok {

namespace {

using json = nlohmann::json;

constexpr std::string_view marker = "rate_limits";

struct Window {
    double usedPercent = 0;
    int minutes = 0;
    Date resetsAt;
};

bool hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

bool isRolloutName(std::string_view name) {
    // What follows the last dot is "jsonl" exactly when the name ends so.
    return name.starts_with("rollout-") && name.ends_with(".jsonl");
}

// A folder whose listing fails counts as empty, so one unreadable year or month does not end the
// walk over the others.
std::vector<std::filesystem::path> visibleEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    auto names = files::list(folder);
    if (!names) return out;
    out.reserve(names->size());
    for (const auto& name : *names) {
        if (!hidden(name)) out.push_back(folder / name);
    }
    return out;
}

// A missing key, a value of another type (the string "42", say) and a number that is not finite
// all come back as none, so callers have a single case to check.
std::optional<double> finiteNumber(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Window> window(const json& limits, const char* key) {
    auto it = limits.find(key);
    if (it == limits.end() || !it->is_object()) return std::nullopt;
    auto used = finiteNumber(*it, "used_percent");
    auto minutes = finiteNumber(*it, "window_minutes");
    auto resets = finiteNumber(*it, "resets_at");
    if (!used || !minutes || !resets) return std::nullopt;
    // The range is checked before the cast below, because converting a double that does not fit an
    // int is undefined. 300.0 passes as 300, while 300.5, 0 and anything above the largest 32-bit
    // int drop the window.
    if (*minutes != std::floor(*minutes) || *minutes < 1 || *minutes > 2147483647.0) return std::nullopt;
    if (!iso8601::writable(Date(*resets))) return std::nullopt;  // a reset time no report could show
    return Window{*used, static_cast<int>(*minutes), Date(*resets)};
}

// Each read takes one form only, so both are needed to accept stamps with and without fractional
// seconds.
std::optional<Date> dateFromISO(const std::string& text) {
    if (auto d = iso8601::read(text, iso8601::Fraction::required)) return d;
    return iso8601::read(text, iso8601::Fraction::forbidden);
}

// The signal is dated by the record's own timestamp, not by the time of reading, so a reading from
// an old log keeps its age.
Signal signalOf(const Window& w, Date timestamp) {
    Signal s;
    s.provider = std::string(CodexUsageProvider::providerID);
    s.entity = "usage:" + std::string(CodexUsageProvider::providerID) + ":" + std::to_string(w.minutes);
    s.kind = Signal::Kind::usage;
    s.phase = Phase::idle;
    s.progress = w.usedPercent / 100;
    s.label = std::string(CodexUsageProvider::groupName);
    s.fidelity = Signal::Fidelity::derived;
    s.updatedAt = timestamp;
    s.usage = Signal::Usage{std::string(CodexUsageProvider::groupName), w.minutes, w.resetsAt};
    return s;
}

// The signals of one line, when it is a usable rate-limit record.
std::optional<std::vector<Signal>> readingOf(std::string_view line) {
    // A plain text search first, which spares parsing the JSON of lines that do not mention the
    // key. A hit proves nothing yet, since the word may stand anywhere in the line; the checks
    // below decide.
    if (line.find(marker) == std::string_view::npos) return std::nullopt;
    const auto parsed = jsontext::parseJson(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& record = *parsed;
    auto payload = record.find("payload");
    if (payload == record.end() || !payload->is_object()) return std::nullopt;
    auto limits = payload->find("rate_limits");
    if (limits == payload->end() || !limits->is_object()) return std::nullopt;
    auto stamp = record.find("timestamp");
    if (stamp == record.end() || !stamp->is_string()) return std::nullopt;
    auto timestamp = dateFromISO(stamp->get_ref<const std::string&>());
    if (!timestamp) return std::nullopt;
    std::vector<Signal> out;
    // The two windows are judged separately: a broken primary still leaves a usable secondary.
    // With neither, the line counts as no record and lastReading() moves on to an older one.
    for (const char* key : {"primary", "secondary"}) {
        if (auto w = window(*limits, key)) out.push_back(signalOf(*w, *timestamp));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// An empty function would fail when called, so it falls back to listing in turn.
CodexUsageProvider::CodexUsageProvider(const std::filesystem::path& home, files::ForEachIndex readDays)
    : directory_(sessionsDirectory(home)), readDays_(readDays ? std::move(readDays) : files::inTurn) {}

std::filesystem::path CodexUsageProvider::sessionsDirectory(const std::filesystem::path& home) {
    return home / ".codex" / "sessions";
}

void CodexUsageProvider::reload() {
    const auto rollout = newestRollout(directory_, readDays_);
    if (!rollout) {
        lastReadFailed_ = false;
        return;
    }
    // Counted before the file is read, so reloads that go on to fail are included.
    ++reads_;
    const auto bytes = tail(*rollout);
    if (!bytes) {
        lastReadFailed_ = true;
        return;
    }
    auto signals = lastReading(*bytes);
    if (!signals) {
        lastReadFailed_ = true;
        return;
    }
    lastReadFailed_ = false;
    reading_ = std::move(*signals);
}

std::optional<std::vector<Signal>> CodexUsageProvider::lastReading(std::string_view bytes) {
    std::size_t end = bytes.size();
    // Walks from the end, with `end` just past the current line. For "a\nb\n", the first round
    // finds an empty line after the final newline and skips it, the next tries "b" and the last
    // "a". The condition also keeps end - 1 from wrapping around at zero.
    while (end > 0) {
        const auto newline = bytes.rfind('\n', end - 1);
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        if (begin < end) {
            if (auto found = readingOf(bytes.substr(begin, end - begin))) return found;
        }
        if (newline == std::string_view::npos) break;
        end = newline;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> CodexUsageProvider::newestRollout(const std::filesystem::path& directory,
                                                                       const files::ForEachIndex& readDays) {
    // The day folders as plain texts: a path would be taken apart into its components, each
    // a text of its own, for each of hundreds of days.
    std::vector<std::string> days;
    for (const auto& year : visibleEntries(directory)) {
        for (const auto& month : visibleEntries(year)) {
            const auto names = files::list(month);
            if (!names) continue;
            for (const auto& name : *names) {
                if (!hidden(name)) days.push_back(month.native() + '/' + name);
            }
        }
    }
    // Each work item fills its own slot with its day's newest; the choice below runs over them in
    // the walk's order.
    std::vector<std::optional<files::Dated>> listed(days.size());
    // The slots exist before the work starts and each item writes only its own, so the items need
    // no order among themselves and no lock around the results.
    readDays(days.size(),
             [&days, &listed](std::size_t i) { listed[i] = files::newestModified(days[i], isRolloutName); });
    std::optional<std::filesystem::path> newest;
    Date newestDate;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const auto& file = listed[i];
        // Strictly later, so that among equal dates the first one met stays.
        if (file && (!newest || file->modified > newestDate)) {
            newest = std::filesystem::path(days[i]) / file->name;
            newestDate = file->modified;
        }
    }
    return newest;
}

std::optional<std::string> CodexUsageProvider::tail(const std::filesystem::path& file) {
    auto read = files::readTail(file, tailBytes + 1);
    if (!read || read->bytes.empty()) return std::nullopt;
    // A file of up to 262145 bytes was read whole, so its first line is complete and must not be
    // cut off.
    if (read->fileSize <= tailBytes + 1) return std::move(read->bytes);
    const auto newline = read->bytes.find('\n');
    // No line begins within the tail: the result is empty rather than none, and reload() still
    // counts it as failed because lastReading() finds nothing in it.
    if (newline == std::string::npos) return std::string();
    // If the extra byte is itself a newline, it is found at position 0 and the full line behind it
    // survives.
    return read->bytes.substr(newline + 1);
}

}  // namespace pirok
