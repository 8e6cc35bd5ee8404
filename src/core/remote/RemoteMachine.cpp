/*
 * Decides which remote machines the program uses and checks each one's target text before it
 * becomes a RemoteMachine. The configuration comes from the environment or, failing that, from
 * stored JSON, and the two are never merged. Both routes go through validate, but a bad
 * environment entry is reported as rejected while a bad stored one is silently dropped. Encoding
 * writes the same JSON form that decoding reads, without validating again.
 */
#include "core/remote/RemoteMachine.h"

#include "core/base/JsonRead.h"
#include "core/text/Text.h"

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include <set>

namespace pirok {

std::string RemoteMachine::name() const {
    const auto at = target.rfind('@');
    // The last at sign counts, so "me@box" gives "box". With nothing after it, as in "me@", the
    // whole target is the name, so a non-empty target never gets an empty one.
    if (at != std::string::npos && at + 1 < target.size()) return target.substr(at + 1);
    return target;
}

bool RemoteMachine::operator==(const RemoteMachine& other) const {
    // Canonical equivalence makes a precomposed accented letter equal to its decomposed spelling,
    // though their bytes differ.
    return text::equivalent(id, other.id) && text::equivalent(target, other.target);
}

namespace {

// Control characters in the wide sense: the C0 and C1 controls and DEL (Cc) and the format
// characters (Cf), among them the zero-width characters, the soft hyphen, the byte order mark
// and the bidirectional marks, embeddings, overrides and isolates.
bool isControl(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

bool refusedCharacter(char32_t c) {
    if (text::isWhitespaceOrNewline(c) || isControl(c)) return true;
    switch (c) {
        case U';':
        case U'$':
        case U'`':
        case U'\'':
        case U'"':
        case U'|':
        case U'&':
        case U'<':
        case U'>':
        case U'(':
        case U')':
        case U'\\': return true;
        default: return false;
    }
}

}  // namespace

std::optional<RemoteMachine::TargetProblem> RemoteMachine::validate(const std::string& target) {
    if (target.empty()) return TargetProblem::empty;
    if (target.front() == '-') return TargetProblem::option;
    // Steps by code point, not by byte, so that refused characters of several bytes are recognised
    // too.
    for (std::size_t offset = 0; offset < target.size();) {
        const auto d = text::decodeAt(target, offset);
        if (refusedCharacter(d.codePoint)) return TargetProblem::invalidCharacter;
        offset += d.size;
    }
    return std::nullopt;
}

std::optional<RemoteMachine> RemoteMachine::make(const std::string& id, const std::string& target) {
    if (id.empty() || validate(target)) return std::nullopt;
    return RemoteMachine{id, target};
}

RemoteMachine::Configuration RemoteMachine::configuration(const Environment& environment,
                                                          const std::optional<std::string>& stored) {
    Configuration result;
    // The variable's mere presence decides: set but empty, it gives no machines and still hides
    // the stored list.
    if (auto it = environment.find("PIROK_MACHINES"); it != environment.end()) {
        result.fromEnvironment = true;
        std::set<std::string> seen;  // ids in canonical composition: equivalent texts are one id
        std::size_t start = 0;
        const std::string& value = it->second;
        // The bound includes the end, so an empty last piece is visited and skipped: "a," has size
        // 2, start goes 0, 2, 3, and the loop ends.
        while (start <= value.size()) {
            auto comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            const std::string piece = text::trimWhitespace(std::string_view(value).substr(start, comma - start));
            start = comma + 1;
            if (piece.empty()) continue;
            if (validate(piece)) {
                result.rejected.push_back(piece);
            } else if (seen.insert(text::nfc(piece)).second) {
                // The piece is both id and target; of equivalent pieces the first spelling stays.
                result.machines.push_back(RemoteMachine{piece, piece});
            }
        }
        return result;
    }
    // A non-empty port also hides the stored list, leaving no machines.
    if (auto it = environment.find("PIROK_PORT"); it != environment.end() && !it->second.empty()) {
        result.fromEnvironment = true;
        return result;
    }
    result.machines = decode(stored);
    return result;
}

std::vector<RemoteMachine> RemoteMachine::decode(const std::optional<std::string>& stored) {
    std::vector<RemoteMachine> machines;
    if (!stored) return machines;
    // Text that does not parse becomes a null value, which fails the array test and gives an empty
    // list.
    const auto json = jsontext::parseJson(*stored).value_or(nlohmann::json());
    if (!json.is_array()) return machines;
    for (const auto& element : json) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        auto target = element.find("target");
        if (id == element.end() || target == element.end() || !id->is_string() || !target->is_string()) continue;
        // Unlike the environment's list, repeated ids are kept here.
        if (auto machine = make(id->get<std::string>(), target->get<std::string>())) machines.push_back(*machine);
    }
    return machines;
}

std::optional<std::string> RemoteMachine::encode(const std::vector<RemoteMachine>& machines) {
    auto array = nlohmann::json::array();
    for (const auto& m : machines) array.push_back({{"id", m.id}, {"target", m.target}});
    try {
        return array.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
}

}  // namespace pirok
