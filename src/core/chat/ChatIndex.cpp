/*
 * Turns the bytes of the chat index into entries and entries back into bytes, and applies the
 * rules for expiry, order, left-over runs and workspace paths. Reading is driven by parser events:
 * `decodeEach` feeds the bytes to an `IndexReader`, which builds one entry's JSON at a time, has
 * `readEntry` check it and hands the result on at once. Faults found inside entries are only noted
 * on the reader, and `decodeEach` weighs them after the whole text has been parsed, so entries may
 * have been handed out before the bytes are refused. Writing goes the other way, with an `Encoder`
 * that gathers text in `add` and closes the document in `finish`.
 */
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

// A null counts as missing here too, so `"id": null` refuses the entry just as an absent id does.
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

// One element that is not a string refuses the whole list; nothing is skipped or converted.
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
    // This test has to come before the integer one, which is true for unsigned numbers as well.
    // 2147483647 passes and 2147483648 is refused.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(high)) throw Unreadable{};
        return static_cast<std::int32_t>(n);
    }
    // Only negative numbers get this far, so the lower bound alone needs checking.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < low) throw Unreadable{};
        return static_cast<std::int32_t>(n);
    }
    if (value.is_number_float()) {
        const double n = value.get<double>();
        // The range is checked before the cast, because converting a double outside the target's
        // range is undefined. 12.0 gives 12, while 12.5 differs from its truncation and is
        // refused.
        if (!std::isfinite(n) || n != std::trunc(n) || n < low || n > high) throw Unreadable{};
        return static_cast<std::int32_t>(n);
    }
    throw Unreadable{};
}

// A run without `startedAt` is still a valid run, but `orphans` will then report its chat as
// interrupted without listing the pid for termination.
ChatIndex::Run run(const json& value) {
    if (!value.is_object()) throw Unreadable{};
    ChatIndex::Run out;
    out.pid = pid(required(value, "pid"));
    if (const json* started = member(value, "startedAt")) out.startedAt = date(*started);
    return out;
}

// Throws at the first member that is missing or of the wrong type; keys it does not ask for are
// ignored. It takes the id as any text: whether that is a UUID is judged by `IndexReader::close`,
// since a bad id is reported as an error of its own.
ChatIndex::Entry readEntry(const json& value) {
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
        // A text that names no `Phase` refuses the entry, unlike `permissionMode` below, which is
        // kept whatever it says.
        if (!phase) throw Unreadable{};
        e.unseen = *phase;
    }
    e.permissionMode = optionalText(value, "permissionMode");
    return e;
}

// JSON has no form for infinity or NaN, and the library would write null in their place.
// `required` would then refuse that date on the next load, so the encoder checks with this first.
bool finite(Date d) { return std::isfinite(d.secondsSince1970); }

// The order of members here does not matter, as the library's default object keeps its keys
// sorted. Absent optionals get no key, which `member` reads back as none.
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
    // Inside this member `Unreadable` means the struct nested in `DecodeError`, not the exception
    // type of the same name above. The get cannot throw, because the other two alternatives have
    // been handled.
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

namespace {

// Reads the file's document without building it: each entry is built as a JSON value of its
// own, read into an Entry and let go, so that reading an index takes little more room than the
// index. What it finds is judged as the whole document's value would be (see decode).
class IndexReader {
public:
    using string_t = json::string_t;

    bool documentIsObject = false;
    // The last "version" wins when the key is repeated. The JSON value is kept rather than a
    // number so that `decodeEach` can still tell 1 from 1.0 or "1".
    std::optional<json> version;           // the document's "version", as it was written
    bool entriesIsArray = false;           // "entries" is there and an array
    bool wrongTypes = false;               // some entry is not of an entry's shape
    std::optional<std::string> badID;      // the first entry's id that is no UUID text
    std::optional<jsontext::Fault> fault;  // not JSON at all

    bool null() { return value(json()); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
    // Floats, strings and binary values go straight to the inner parser while an entry is being
    // built. They must not go through `forward`, which handles only null, booleans and integers.
    bool number_float(json::number_float_t v, const string_t& text) {
        if (inner_) return inner_->number_float(v, text);
        return value(json(v));
    }
    bool string(string_t& v) {
        if (inner_) return inner_->string(v);
        return value(json(v));
    }
    bool binary(json::binary_t& v) {
        if (inner_) return inner_->binary(v);
        return value(json());
    }
    bool key(string_t& k) {
        if (inner_) return inner_->key(k);
        // Only the document's own keys are remembered; keys inside an entry go to the inner
        // parser, and those of other nested values are dropped.
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool start_object(std::size_t size) { return open(true, size); }
    bool start_array(std::size_t size) { return open(false, size); }
    bool end_object() { return close(true); }
    bool end_array() { return close(false); }
    IndexReader(std::string_view text, const std::function<void(ChatIndex::Entry&&)>& add,
                const std::function<void()>& restart)
        : add_(add), restart_(restart), text_(text) {}
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        fault = jsontext::faultOf(text_, error);
        // Returning false ends the parse and makes `sax_parse` return false, after which
        // `decodeEach` looks at `fault`.
        return false;
    }

private:
    // A value that is not a container.
    bool value(json v) {
        if (inner_) return forward(std::move(v));
        if (depth_ == 1 && key_ == "version") version = std::move(v);
        if (depth_ == 1 && key_ == "entries") {  // a later one takes the place of an array before it
            entriesIsArray = false;
            restart();
        }
        if (depth_ == 2 && inEntries_) wrongTypes = true;  // an entry that is no object
        return true;
    }
    bool forward(json v) {
        if (v.is_null()) return inner_->null();
        if (v.is_boolean()) return inner_->boolean(v.get<bool>());
        if (v.is_number_unsigned()) return inner_->number_unsigned(v.get<json::number_unsigned_t>());
        return inner_->number_integer(v.get<json::number_integer_t>());
    }
    // Counts the container before judging it, so the document is depth 1, the "entries" array
    // depth 2 and an entry depth 3. Counting goes on while an entry is being built, which lets
    // `close` recognise the entry's own end.
    bool open(bool object, std::size_t size) {
        ++depth_;
        if (inner_) return object ? inner_->start_object(size) : inner_->start_array(size);
        if (depth_ == 1) {
            documentIsObject = object;
        } else if (depth_ == 2 && key_ == "entries") {
            // A later "entries" takes the place of an earlier one, as in the whole document.
            inEntries_ = !object;
            entriesIsArray = !object;
            restart();
            wrongTypes = false;
        } else if (depth_ == 3 && inEntries_) {
            if (!object) {
                wrongTypes = true;
            } else {
                current_ = json();
                // The inner parser writes into `current_` by reference, with its exceptions turned
                // off. The opening brace is passed on as well, since that event creates the object
                // the later keys go into.
                inner_.emplace(current_, false);
                return inner_->start_object(size);
            }
        }
        // An empty container stands in for the version's content. It is enough to make
        // `decodeEach` refuse it as no integer, and it also displaces a number given earlier.
        if (depth_ == 2 && key_ == "version") version = object ? json::object() : json::array();
        return true;
    }
    bool close(bool object) {
        --depth_;
        if (inner_) {
            const bool going = object ? inner_->end_object() : inner_->end_array();
            // Back at depth 2, the brace just closed was the entry's own. Closing its "run"
            // object, for instance, goes only from 4 to 3.
            if (depth_ == 2) {
                inner_.reset();
                try {
                    auto e = readEntry(current_);
                    // The entry is handed on even when its id is bad; the verdict at the end tells
                    // the receiver to drop it.
                    if (!badID && !uuid::isText(e.id)) badID = e.id;
                    add_(std::move(e));
                } catch (const Unreadable&) {
                    // Noted rather than passed on, so that parsing reaches the version, which the
                    // encoder writes after the entries.
                    wrongTypes = true;
                } catch (const json::exception&) {
                    wrongTypes = true;
                }
                current_ = json();
            }
            return going;
        }
        // Without this, a later member would be taken for entries: in `{"entries": [], "x": [1]}`
        // the 1 would count as an entry that is no object.
        if (depth_ == 1) inEntries_ = false;
        return true;
    }

    // Runs for the first "entries" too, so the callback must cope with being called before
    // anything was added.
    void restart() {
        badID.reset();
        restart_();
    }

    // Both callbacks are held by reference, so they must outlive the reader; within `decodeEach`
    // they do.
    const std::function<void(ChatIndex::Entry&&)>& add_;
    const std::function<void()>& restart_;
    int depth_ = 0;
    std::string key_;
    bool inEntries_ = false;
    json current_;
    std::optional<nlohmann::detail::json_sax_dom_parser<json>> inner_;
    std::string_view text_;
};

}  // namespace

// The first fault in this order is the one reported: a NUL byte, broken JSON, a document that is
// no object, the version, the shape of the entries, a bad id. `{"entries": [5], "version": 2}`
// therefore gives unsupportedVersion(2), not wrong types.
std::optional<ChatIndex::DecodeError> ChatIndex::decodeEach(std::string_view bytes,
                                                            const std::function<void(Entry&&)>& add,
                                                            const std::function<void()>& restart) {
    using Damage = DecodeError::Damage;
    const auto wrongTypes = DecodeError::unreadable(Damage::wrongTypes);
    if (bytes.find('\0') != std::string_view::npos) return DecodeError::unreadable(Damage::nulByte);
    IndexReader reader(bytes, add, restart);
    if (!json::sax_parse(bytes.begin(), bytes.end(), &reader)) {
        switch (reader.fault.value_or(jsontext::Fault::notJSON)) {
            case jsontext::Fault::nulByte: return DecodeError::unreadable(Damage::nulByte);
            case jsontext::Fault::cutShort: return DecodeError::unreadable(Damage::cutShort);
            case jsontext::Fault::notJSON: return DecodeError::unreadable(Damage::notJSON);
        }
    }
    if (!reader.documentIsObject) return wrongTypes;

    // The header first: a file of another version is reported as such whatever it holds.
    if (!reader.version || !reader.version->is_number_integer()) return wrongTypes;
    const json& version = *reader.version;
    // An unsigned number above the signed range would wrap when read as `int64_t`:
    // 18446744073709551615 would be reported as version -1.
    if (version.is_number_unsigned() &&
        version.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return wrongTypes;
    }
    const auto number = version.get<std::int64_t>();
    if (number != currentVersion) return DecodeError::unsupportedVersion(number);

    if (!reader.entriesIsArray || reader.wrongTypes) return wrongTypes;
    if (reader.badID) return DecodeError::badID(*reader.badID);
    return std::nullopt;
}

// `version` keeps its default, which is right because `decodeEach` succeeds only for
// `currentVersion`. After an error the entries gathered so far go away with the local index.
std::expected<ChatIndex, ChatIndex::DecodeError> ChatIndex::decode(std::string_view bytes) {
    ChatIndex index;
    const auto error = decodeEach(
        bytes, [&](Entry&& e) { index.entries.push_back(std::move(e)); }, [&] { index.entries.clear(); });
    if (error) return std::unexpected(*error);
    return index;
}

// The document {"entries": [...], "version": n} as json's dump with an indent of 2 writes it
// (keys sorted), each entry dumped on its own and indented to its depth.
void ChatIndex::Encoder::add(const Entry& e) {
    // Dates are checked even after a text has failed, because `finish` reports a date in any entry
    // ahead of an invalid text.
    if (!finite(e.createdAt) || !finite(e.lastActivity) || (e.run && e.run->startedAt && !finite(*e.run->startedAt))) {
        nonFiniteDate_ = true;
    }
    if (nonFiniteDate_ || invalidText_) return;
    // Empty output means this is the first entry, which also writes the document's opening; later
    // ones write just the comma and the line break.
    out_ += out_.empty() ? "{\n  \"entries\": [\n    " : ",\n    ";
    try {
        // `dump` throws on text that is not UTF-8. The opening or comma may already be in `out_`
        // by then, but the flag keeps `finish` from returning it.
        const std::string text = encode(e).dump(2);
        for (const char c : text) {
            out_ += c;
            if (c == '\n') out_ += "    ";  // a text's own line breaks are escaped: these are the layout's
        }
    } catch (const json::exception&) {
        invalidText_ = true;
    }
}

std::expected<std::string, ChatIndex::EncodeError> ChatIndex::Encoder::finish() {
    if (nonFiniteDate_) return std::unexpected(EncodeError::nonFiniteDate);
    if (invalidText_) return std::unexpected(EncodeError::invalidText);
    // Without entries the list closes on the same line, as `[]`; otherwise the bracket gets a line
    // of its own.
    std::string out = out_.empty() ? std::string("{\n  \"entries\": [") : std::move(out_) + "\n  ";
    // A moved-from string has no certain content, and `add` relies on emptiness to know that a new
    // document begins.
    out_.clear();
    out += "],\n  \"version\": " + std::to_string(version_) + "\n}";
    return out;
}

// Writes the index's own `version`, whatever it is; the overload for shared entries always writes
// `currentVersion`.
std::expected<std::string, ChatIndex::EncodeError> ChatIndex::encoded() const {
    Encoder encoder(version);
    for (const auto& e : entries) encoder.add(e);
    return encoder.finish();
}

std::expected<std::string, ChatIndex::EncodeError> ChatIndex::encoded(const SharedEntries& list) {
    Encoder encoder;
    for (const auto& e : list) encoder.add(*e);
    return encoder.finish();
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
        // Listed before the pid is looked at, so a chat counts as interrupted even when its
        // process is gone or cannot be identified.
        out.interrupted.push_back(e.id);
        const Run& r = *e.run;
        // Signalling 0 or -1 would reach a process group or every process; never ourselves.
        if (r.pid <= 1 || r.pid == ownPID || !r.startedAt) continue;
        const auto running = platform.runningProcess(r.pid);
        // A pid can be reused by another process, so the start times must agree. With 1000
        // recorded, 1119 is accepted and 1120 is not. The negated comparison also turns away a
        // difference that is NaN.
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

// Exactly seven days is already expired: with the last activity at 0, an entry stays at 604799 and
// expires at 604800. An activity later than `at` gives a negative age and stays.
bool ChatIndex::expires(const Entry& e, Date at) { return !e.pinned && !e.run && at - e.lastActivity >= lifetime; }

// The id settles equal times, so entries with different ids never tie and each has one definite
// place. Equal entries give false both ways, as sorting requires.
bool ChatIndex::historyOrder(const Entry& a, const Entry& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.lastActivity != b.lastActivity) return a.lastActivity > b.lastActivity;
    return a.id < b.id;
}

// Only builds the path and creates nothing. Using the canonical form gives one folder for an id
// however its letters are cased, and a text that is no UUID never becomes part of a path.
std::optional<std::filesystem::path> ChatIndex::workspace(std::string_view chatID, const std::filesystem::path& base) {
    const auto canonical = uuid::canonical(chatID);
    if (!canonical) return std::nullopt;
    return base / "chats" / *canonical;
}

}  // namespace pirok
