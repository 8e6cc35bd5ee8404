#include "core/chat/ChatIndex.h"

#include "core/base/JsonRead.h"
#include "core/base/UUID.h"
#include "core/text/Text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace pirok {

namespace {

using nlohmann::json;

// Any failure while reading the entries; the reason is not kept.
struct Unreadable {};

// The member, or none when it is missing or null.
const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& required(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value) throw Unreadable{};
    return *value;
}

std::string text(const json& value) {
    if (!value.is_string()) throw Unreadable{};
    return value.get<std::string>();
}

bool boolean(const json& value) {
    if (!value.is_boolean()) throw Unreadable{};
    return value.get<bool>();
}

// The JSON reader refuses numbers beyond the double range, so every date read is finite.
Date date(const json& value) {
    if (!value.is_number()) throw Unreadable{};
    return Date(value.get<double>());
}

std::vector<std::string> texts(const json& value) {
    if (!value.is_array()) throw Unreadable{};
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(text(element));
    return out;
}

std::optional<std::string> optionalText(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    return text(*value);
}

// A whole number of the 32-bit signed range; an integral number written with a fraction
// ("12.0") counts as well. The reader gives every integer without a sign as unsigned.
std::int32_t pid(const json& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(high)) throw Unreadable{};
        return static_cast<std::int32_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < low) throw Unreadable{};
        return static_cast<std::int32_t>(n);
    }
    if (value.is_number_float()) {
        const double n = value.get<double>();
        if (!std::isfinite(n) || n != std::trunc(n) || n < low || n > high) throw Unreadable{};
        return static_cast<std::int32_t>(n);
    }
    throw Unreadable{};
}

ChatIndex::Run run(const json& value) {
    if (!value.is_object()) throw Unreadable{};
    ChatIndex::Run out;
    out.pid = pid(required(value, "pid"));
    if (const json* started = member(value, "startedAt")) out.startedAt = date(*started);
    return out;
}

ChatIndex::Entry entry(const json& value) {
    if (!value.is_object()) throw Unreadable{};
    ChatIndex::Entry e;
    e.id = text(required(value, "id"));
    e.sessionID = text(required(value, "sessionID"));
    e.title = optionalText(value, "title");
    e.folder = text(required(value, "folder"));
    e.isWorkspace = boolean(required(value, "isWorkspace"));
    e.createdAt = date(required(value, "createdAt"));
    e.lastActivity = date(required(value, "lastActivity"));
    e.pinned = boolean(required(value, "pinned"));
    e.lastReply = optionalText(value, "lastReply");
    e.allowedRules = texts(required(value, "allowedRules"));
    e.addedDirectories = texts(required(value, "addedDirectories"));
    if (const json* r = member(value, "run")) e.run = run(*r);
    e.started = boolean(required(value, "started"));
    if (const json* unseen = member(value, "unseen")) {
        const auto phase = fromRaw<Phase>(text(*unseen));
        if (!phase) throw Unreadable{};
        e.unseen = *phase;
    }
    e.permissionMode = optionalText(value, "permissionMode");
    return e;
}

bool finite(Date d) { return std::isfinite(d.secondsSince1970); }

json encode(const ChatIndex::Entry& e) {
    json object = {
        {"id", e.id},
        {"sessionID", e.sessionID},
        {"folder", e.folder},
        {"isWorkspace", e.isWorkspace},
        {"createdAt", e.createdAt.secondsSince1970},
        {"lastActivity", e.lastActivity.secondsSince1970},
        {"pinned", e.pinned},
        {"allowedRules", e.allowedRules},
        {"addedDirectories", e.addedDirectories},
        {"started", e.started},
    };
    if (e.title) object["title"] = *e.title;
    if (e.lastReply) object["lastReply"] = *e.lastReply;
    if (e.run) {
        json r = {{"pid", e.run->pid}};
        if (e.run->startedAt) r["startedAt"] = e.run->startedAt->secondsSince1970;
        object["run"] = std::move(r);
    }
    if (e.unseen) object["unseen"] = std::string(rawValue(*e.unseen));
    if (e.permissionMode) object["permissionMode"] = *e.permissionMode;
    return object;
}

}  // namespace

std::string ChatIndex::DecodeError::description() const {
    if (const auto* v = std::get_if<UnsupportedVersion>(&value)) {
        return "unsupportedVersion(" + std::to_string(v->version) + ")";
    }
    if (const auto* b = std::get_if<BadID>(&value)) return "badID(\"" + text::shortened(b->id, 64) + "\")";
    switch (std::get<Unreadable>(value).damage) {
        case Damage::cutShort: return "cut short";
        case Damage::nulByte: return "a NUL byte";
        case Damage::notJSON: return "not JSON";
        case Damage::wrongTypes: return "wrong types";
        case Damage::notRead: return "not read";
    }
    return {};
}

std::string_view ChatIndex::description(EncodeError error) {
    switch (error) {
        case EncodeError::nonFiniteDate: return "a date is not a finite number";
        case EncodeError::invalidText: return "a text is not valid UTF-8";
    }
    return {};
}

std::expected<ChatIndex, ChatIndex::DecodeError> ChatIndex::decode(std::string_view bytes) {
    using Damage = DecodeError::Damage;
    auto read = jsontext::readJson(bytes);
    if (!read) {
        switch (read.error()) {
            case jsontext::Fault::nulByte: return std::unexpected(DecodeError::unreadable(Damage::nulByte));
            case jsontext::Fault::cutShort: return std::unexpected(DecodeError::unreadable(Damage::cutShort));
            case jsontext::Fault::notJSON: return std::unexpected(DecodeError::unreadable(Damage::notJSON));
        }
    }
    const json document = std::move(*read);
    const auto wrongTypes = std::unexpected(DecodeError::unreadable(Damage::wrongTypes));
    if (!document.is_object()) return wrongTypes;

    // The header first: a file of another version is reported as such whatever it holds.
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer()) return wrongTypes;
    if (version->is_number_unsigned() &&
        version->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return wrongTypes;
    }
    const auto number = version->get<std::int64_t>();
    if (number != currentVersion) return std::unexpected(DecodeError::unsupportedVersion(number));

    ChatIndex index;
    try {
        const json& list = required(document, "entries");
        if (!list.is_array()) throw Unreadable{};
        index.entries.reserve(list.size());
        for (const auto& element : list) index.entries.push_back(entry(element));
    } catch (const Unreadable&) {
        return wrongTypes;
    } catch (const json::exception&) {
        return wrongTypes;
    }
    for (const auto& e : index.entries) {
        if (!uuid::isText(e.id)) return std::unexpected(DecodeError::badID(e.id));
    }
    return index;
}

namespace {

// The document {"entries": [...], "version": n} as json's dump with an indent of 2 writes it
// (keys sorted), each entry dumped on its own and indented to its depth.
template <class Each>
std::expected<std::string, ChatIndex::EncodeError> encodeEntries(std::size_t count, Each each, int version) {
    using EncodeError = ChatIndex::EncodeError;
    for (std::size_t i = 0; i < count; ++i) {
        const ChatIndex::Entry& e = each(i);
        if (!finite(e.createdAt) || !finite(e.lastActivity) || (e.run && e.run->startedAt && !finite(*e.run->startedAt))) {
            return std::unexpected(EncodeError::nonFiniteDate);
        }
    }
    std::string out = "{\n  \"entries\": [";
    try {
        for (std::size_t i = 0; i < count; ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            const std::string text = encode(each(i)).dump(2);
            for (const char c : text) {
                out += c;
                if (c == '\n') out += "    ";  // a text's own line breaks are escaped: these are the layout's
            }
        }
    } catch (const json::exception&) {
        return std::unexpected(EncodeError::invalidText);
    }
    if (count > 0) out += "\n  ";
    out += "],\n  \"version\": " + std::to_string(version) + "\n}";
    return out;
}

}  // namespace

std::expected<std::string, ChatIndex::EncodeError> ChatIndex::encoded() const {
    return encodeEntries(entries.size(), [&](std::size_t i) -> const Entry& { return entries[i]; }, version);
}

std::expected<std::string, ChatIndex::EncodeError> ChatIndex::encoded(const SharedEntries& list) {
    return encodeEntries(list.size(), [&](std::size_t i) -> const Entry& { return *list[i]; }, currentVersion);
}

ChatIndex::SharedEntries ChatIndex::shared(std::vector<Entry> list) {
    SharedEntries out;
    out.reserve(list.size());
    for (auto& e : list) out.push_back(std::make_shared<const Entry>(std::move(e)));
    return out;
}

ChatIndex::Orphans ChatIndex::orphans(const Platform& platform, std::int32_t ownPID) const {
    Orphans out;
    for (const auto& e : entries) {
        if (!e.run) continue;
        out.interrupted.push_back(e.id);
        const Run& r = *e.run;
        // Signalling 0 or -1 would reach a process group or every process; never ourselves.
        if (r.pid <= 1 || r.pid == ownPID || !r.startedAt) continue;
        const auto running = platform.runningProcess(r.pid);
        if (!running || !running->startedAt || !(std::fabs(*running->startedAt - *r.startedAt) < startTolerance)) {
            continue;
        }
        out.terminate.push_back(r.pid);
    }
    return out;
}

std::vector<ChatIndex::Entry> ChatIndex::expired(Date at) const {
    std::vector<Entry> out;
    for (const auto& e : entries) {
        if (expires(e, at)) out.push_back(e);
    }
    return out;
}

bool ChatIndex::expires(const Entry& e, Date at) { return !e.pinned && !e.run && at - e.lastActivity >= lifetime; }

bool ChatIndex::historyOrder(const Entry& a, const Entry& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.lastActivity != b.lastActivity) return a.lastActivity > b.lastActivity;
    return a.id < b.id;
}

std::optional<std::filesystem::path> ChatIndex::workspace(std::string_view chatID, const std::filesystem::path& base) {
    const auto canonical = uuid::canonical(chatID);
    if (!canonical) return std::nullopt;
    return base / "chats" / *canonical;
}

}  // namespace pirok
