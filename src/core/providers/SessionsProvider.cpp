#include "core/providers/SessionsProvider.h"

#include "core/base/Files.h"
#include "core/base/JsonRead.h"
#include "core/text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace pirok {

namespace {

using json = nlohmann::json;

// The extension after the last dot of a file name; a name whose only dot leads it has none.
std::string_view extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// A process id: any JSON number with its fraction dropped, as long as the result is a signed
// 32-bit integer. Larger values (or ones that cannot be truncated) give none rather than wrap.
std::optional<std::int32_t> processID(const json& value) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < Limits::min() || v > Limits::max()) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        const double t = std::trunc(v);
        if (t < static_cast<double>(Limits::min()) || t > static_cast<double>(Limits::max())) return std::nullopt;
        return static_cast<std::int32_t>(t);
    }
    return std::nullopt;
}

Phase phaseOf(const std::optional<std::string>& status, bool& recognised) {
    recognised = true;
    if (!status) return Phase::idle;
    if (*status == "busy") return Phase::working;
    if (*status == "idle") return Phase::idle;
    if (*status == "waiting") return Phase::waiting;
    recognised = false;
    return Phase::idle;
}

}  // namespace

SessionsProvider::SessionsProvider(std::filesystem::path directory, Platform platform, Exclusion excluding)
    : directory_(std::move(directory)), platform_(std::move(platform)), excluding_(std::move(excluding)) {}

std::filesystem::path SessionsProvider::defaultDirectory(const std::filesystem::path& home) {
    return home / ".claude" / "sessions";
}

namespace {

// What a record is made of, as a session file writes it; a member of another type is absent.
struct Fields {
    bool hasPID = false;
    std::optional<std::int32_t> pid;  // none when the pid is no usable process id
    std::optional<std::string> sessionId, status, cwd, name;
    std::optional<double> startedAt, updatedAt, statusUpdatedAt;
};

std::optional<std::int32_t> processID(std::int64_t v) {
    using Limits = std::numeric_limits<std::int32_t>;
    if (v < Limits::min() || v > Limits::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// A file of the plainest form, read without a document; none when it has any other form.
std::optional<Fields> plainFields(std::string_view bytes) {
    Fields fields;
    using Kind = jsontext::FlatValue::Kind;
    const auto stringOf = [](const jsontext::FlatValue& v) {
        return v.kind == Kind::string ? std::optional<std::string>(v.text) : std::nullopt;
    };
    const auto number = [](const jsontext::FlatValue& v) {
        return v.kind == Kind::integer ? std::optional<double>(static_cast<double>(v.integer)) : std::nullopt;
    };
    const bool plain = jsontext::flatObject(bytes, [&](std::string_view key, const jsontext::FlatValue& v) {
        if (key == "pid") {
            fields.hasPID = true;
            fields.pid = v.kind == Kind::integer ? processID(v.integer) : std::nullopt;
        } else if (key == "sessionId") {
            fields.sessionId = stringOf(v);
        } else if (key == "status") {
            fields.status = stringOf(v);
        } else if (key == "cwd") {
            fields.cwd = stringOf(v);
        } else if (key == "name") {
            fields.name = stringOf(v);
        } else if (key == "startedAt") {
            fields.startedAt = number(v);
        } else if (key == "updatedAt") {
            fields.updatedAt = number(v);
        } else if (key == "statusUpdatedAt") {
            fields.statusUpdatedAt = number(v);
        }
    });
    if (!plain) return std::nullopt;
    return fields;
}

// Any other file, through the document reader; none when it is no JSON object.
std::optional<Fields> documentFields(std::string_view bytes) {
    const auto parsed = jsontext::parseJson(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& object = *parsed;
    Fields fields;
    const auto stringOf = [&object](const char* key) -> std::optional<std::string> {
        const json* value = member(object, key);
        if (!value || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    };
    if (const json* pid = member(object, "pid")) {
        fields.hasPID = true;
        fields.pid = processID(*pid);
    }
    fields.sessionId = stringOf("sessionId");
    fields.status = stringOf("status");
    fields.cwd = stringOf("cwd");
    fields.name = stringOf("name");
    fields.startedAt = number(object, "startedAt");
    fields.updatedAt = number(object, "updatedAt");
    fields.statusUpdatedAt = number(object, "statusUpdatedAt");
    return fields;
}

}  // namespace

std::optional<SessionsProvider::Record> SessionsProvider::Record::parse(std::string_view bytes, std::string_view file) {
    auto read = plainFields(bytes);
    if (!read) read = documentFields(bytes);
    if (!read) return std::nullopt;
    Fields& fields = *read;

    Record record;
    if (!fields.hasPID || !fields.pid) return std::nullopt;
    record.pid = *fields.pid;

    if (!fields.sessionId || fields.sessionId->empty() || fields.sessionId->size() > idLimit) return std::nullopt;
    record.sessionId = std::move(*fields.sessionId);

    if (fields.status) {
        auto trimmed = text::trimWhitespace(*fields.status);
        if (!trimmed.empty()) record.status = std::move(trimmed);
    }
    if (fields.cwd) record.cwd = std::move(*fields.cwd);
    if (fields.name) record.name = std::move(*fields.name);
    if (fields.startedAt) record.startedAt = Date(*fields.startedAt / 1000);

    if (fields.updatedAt && *fields.updatedAt > 0) {
        record.updatedAt = Date(*fields.updatedAt / 1000);
    } else {
        record.updatedAtWasMissing = true;
        if (record.startedAt) {
            record.updatedAt = *record.startedAt;
        } else {
            record.updatedAt = files::modificationDate(std::filesystem::path(file)).value_or(Date(0));
        }
    }
    if (fields.statusUpdatedAt && *fields.statusUpdatedAt > 0) {
        record.statusUpdatedAt = Date(*fields.statusUpdatedAt / 1000);
    } else {
        record.statusUpdatedAtWasMissing = true;
        record.statusUpdatedAt = record.updatedAt;
    }
    return record;
}

Signal SessionsProvider::signal(const Record& record) {
    Signal s;
    s.provider = std::string(providerID);
    s.entity = record.sessionId;
    s.kind = Signal::Kind::session;
    bool recognised = true;
    s.phase = phaseOf(record.status, recognised);
    if (!recognised) unrecognizedStatuses_.insert(*record.status);
    if (record.name && !record.name->empty()) {
        s.label = *record.name;
    } else if (auto component = files::lastPathComponent(record.cwd); !component.empty()) {
        s.label = std::move(component);
    } else {
        s.label = record.sessionId;
    }
    s.detail = record.cwd;
    s.source = AgentSource::claude;
    s.fidelity = Signal::Fidelity::derived;
    s.rawStatus = record.status;
    s.updatedAt = record.statusUpdatedAt;
    Signal::Activity activity;
    activity.pid = record.pid;
    s.activity = activity;
    return s;
}

const std::vector<std::string>& SessionsProvider::names(Date now) {
    // The stamp before the listing: an entry made in between makes the next stamp differ.
    auto stamp = files::stamp(directory_);
    listed_ = !stamp || !folderSettled_ || stamp != folderStamp_;
    namesChanged_ = false;
    if (!listed_) return names_;
    std::vector<std::string> names;
    for (auto& name : files::list(directory_).value_or(std::vector<std::string>{})) {
        if (extension(name) == "json") names.push_back(std::move(name));
    }
    folderSettled_ = stamp && stamp->isSettled(now);
    folderStamp_ = std::move(stamp);
    if (names == names_) return names_;
    namesChanged_ = true;
    names_ = std::move(names);
    // The parses of the files that are gone go with them.
    if (!parsed_.empty()) {
        const std::set<std::string_view> present(names_.begin(), names_.end());
        std::erase_if(parsed_, [&present](const auto& entry) { return !present.contains(entry.first); });
    }
    return names_;
}

std::vector<Signal> SessionsProvider::currentSignals() {
    const Date now = platform_.now();
    recordsUnparseable_ = 0;
    recordsMissingUpdatedAt_ = 0;
    recordsMissingStatusUpdatedAt_ = 0;
    filesRead_ = 0;

    const auto& names = this->names(now);
    std::set<std::string> excluded = excluding_ ? excluding_() : std::set<std::string>{};
    // Whether the last call's signals still stand: the same files, none read again, the same
    // sessions left out, and the same ones running.
    bool same = !namesChanged_ && excluded == excluded_;
    std::unordered_map<std::string, const Record*> table;

    // Each file's path as a plain text, as `directory_ / name` would spell it: a path would be
    // taken apart into its components for every file.
    std::string path = directory_.native();
    if (!path.empty() && !path.ends_with('/')) path += '/';
    const std::size_t folderLength = path.size();
    for (const auto& name : names) {
        path.resize(folderLength);
        path += name;
        Parsed& entry = parsed_[name];
        // The stamp before the bytes: a write in between makes the next stamp differ. A file with
        // no stamp yet (not read before, or gone) is stamped by the read itself; one read before
        // is stamped first, and read again only when that stamp differs or was too fresh.
        std::optional<files::StampedRead> read;
        if (!entry.stamp) read = files::readStamped(path.c_str(), fileLimit);
        auto stamp = read && read->stamp ? read->stamp : files::stamp(path.c_str());
        if (!stamp || !entry.settled || entry.stamp != stamp) {
            if (!read) read = files::readStamped(path.c_str(), fileLimit);
            entry.record = read->bytes ? Record::parse(*read->bytes, path) : std::nullopt;
            entry.settled = stamp && stamp->isSettled(now);
            entry.stamp = std::move(stamp);
            ++filesRead_;
            same = false;
        }
        const bool wasShown = std::exchange(entry.shown, false);
        if (!entry.record) {
            ++recordsUnparseable_;
            continue;
        }
        const Record& record = *entry.record;
        const auto running = platform_.runningProcess(record.pid);
        const bool runs = running && !(record.startedAt && running->startedAt &&
                                       !(std::abs(*running->startedAt - *record.startedAt) < startTimeTolerance));
        if (runs != wasShown) same = false;
        if (!runs) continue;
        entry.shown = true;
        if (record.updatedAtWasMissing) ++recordsMissingUpdatedAt_;
        if (record.statusUpdatedAtWasMissing) ++recordsMissingStatusUpdatedAt_;
        auto [it, inserted] = table.try_emplace(record.sessionId, &record);
        if (!inserted && it->second->updatedAt < record.updatedAt) it->second = &record;
    }
    madeSignals_ = !same;
    // The same records give the same signals and the same unrecognised statuses: the records
    // shown last, which stand unchanged, are made into signals again. A copy of the last
    // signals kept for that would cost every call, the first and only one of a report too.
    if (!same) {
        for (const auto& id : excluded) table.erase(id);
        unrecognizedStatuses_.clear();
        shown_.clear();
        shown_.reserve(table.size());
        for (const auto& [id, record] : table) shown_.push_back(record);
        // A signal's entity is its record's session id.
        text::stableSortByComposed(shown_, [](const Record* r) -> const std::string& { return r->sessionId; });
        excluded_ = std::move(excluded);
    }
    std::vector<Signal> out;
    out.reserve(shown_.size());
    for (const auto* record : shown_) out.push_back(signal(*record));
    return out;
}

}  // namespace pirok
