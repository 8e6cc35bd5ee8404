/*
 * Recognises, adds and undoes the relay in a parsed settings object, and plans the matching file
 * edits. command() builds the command text and original() takes it apart by rebuilding the same
 * head, so the two must stay in step. state(), installing() and removing() rest on that pair and
 * leave their input unchanged, while planInstall() and planRemove() turn the results into an edit,
 * no change or a failure. install() and remove() hand those plans to SettingsFile::applyEdit.
 */
#include "core/settings/StatusLineRelay.h"

#include "core/endpoint/LocalAPI.h"

namespace pirok::StatusLineRelay {

using nlohmann::json;
using SettingsFile::Failure;
using SettingsFile::Outcome;
using SettingsFile::Settings;

namespace {

// With sh -c, the first word after the script becomes $0. This name fills that slot, so that the
// user's command lands in $1.
constexpr std::string_view scriptName = "pirok-statusline";
// Hands the saved input to the user's command, the script's first argument.
constexpr std::string_view handOver = R"( printf %s "$i" | sh -c "$1"')";

// Inserted text is not searched again, so `to` may itself contain `from`, as it does when quotes
// are escaped below. `from` must not be empty, or the search position would never advance.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// The text as one single-quoted sh word.
std::string singleQuoted(std::string_view text) { return "'" + replaceAll(text, "'", R"('\'')") + "'"; }

// The single quote opened here is closed by the last character of handOver, so neither relay() nor
// the rest of handOver may contain one.
std::string wrapperHead(std::uint16_t port) {
    return "sh -c '" + relay(port) + std::string(handOver) + " " + std::string(scriptName) + " ";
}

// The text under "command" of a "statusLine" object that mentions the endpoint.
const std::string* relayedCommand(const Settings& settings) {
    // The result points into `settings`, so it is valid only while that object lives and stays
    // unchanged.
    auto line = settings.find("statusLine");
    if (line == settings.end() || !line->is_object()) return nullptr;
    auto cmd = line->find("command");
    if (cmd == line->end() || !cmd->is_string()) return nullptr;
    const auto& text = cmd->get_ref<const std::string&>();
    if (text.find(marker()) == std::string::npos) return nullptr;
    return &text;
}

}  // namespace

std::string marker() { return "127.0.0.1:" + std::to_string(LocalAPI::defaultPort) + "/usage/claude"; }

std::string relay(std::uint16_t port) {
    // Command substitution strips trailing newlines, so an x is printed after the input and then
    // cut off, which preserves the input's own line ends. The final & lets the script go on
    // without waiting for curl.
    return R"(i=$(cat; printf x); i=${i%x}; printf %s "$i" | curl -s -m 2 -X POST -H "Content-Type: application/json" --data-binary @-)"
           " http://127.0.0.1:" +
           std::to_string(port) + "/usage/claude" + " >/dev/null 2>&1 &";
}

std::string command(const std::optional<std::string>& wrapping, std::uint16_t port) {
    if (!wrapping) return "sh -c '" + relay(port) + "'";
    return wrapperHead(port) + singleQuoted(*wrapping);
}

Original original(std::string_view text) {
    if (text == command(std::nullopt, LocalAPI::defaultPort)) return BareRelay{};
    const std::string head = wrapperHead(LocalAPI::defaultPort);
    if (!text.starts_with(head)) return NoRelay{};
    const std::string_view rest = text.substr(head.size());
    // The size is tested first because front() needs a character, and because a lone quote would
    // pass as both the opening and the closing one.
    if (rest.size() < 2 || rest.front() != '\'' || rest.back() != '\'') return NoRelay{};
    std::string candidate = replaceAll(rest.substr(1, rest.size() - 2), R"('\'')", "'");
    // Quoting the candidate again must reproduce the text. 'it'\''s' yields it's and passes; 'a' b
    // 'c' yields a' b 'c, which quotes to 'a'\'' b '\''c' and is rejected.
    if (singleQuoted(candidate) != rest) return NoRelay{};
    return Wrapped{std::move(candidate)};
}

std::filesystem::path backupLocation(const std::filesystem::path& location) {
    // The suffix follows the whole name and does not replace the extension: settings.json gives
    // settings.json.statusline.pirok.bak.
    return std::filesystem::path(location.string() + ".statusline.pirok.bak");
}

State state(const Settings& settings) {
    const std::string* text = relayedCommand(settings);
    if (!text) return State::missing;
    return std::holds_alternative<NoRelay>(original(*text)) ? State::modified : State::current;
}

std::optional<Settings> installing(const Settings& settings) {
    auto it = settings.find("statusLine");
    Settings result = settings;
    if (it == settings.end()) {
        result["statusLine"] = json{{"type", "command"}, {"command", command(std::nullopt, LocalAPI::defaultPort)}};
        return result;
    }
    if (!it->is_object()) return std::nullopt;
    switch (state(settings)) {
        case State::current: return settings;
        // Wrapping an altered relay would nest one relay inside another.
        case State::modified: return std::nullopt;
        case State::missing: break;
    }
    json line = *it;
    // Any type other than "command" refuses the install. An absent type is accepted, and is filled
    // in below only when there is no command either.
    if (auto type = line.find("type"); type != line.end() && !(type->is_string() && *type == "command")) {
        return std::nullopt;
    }
    if (auto cmd = line.find("command"); cmd != line.end()) {
        if (!cmd->is_string()) return std::nullopt;
        *cmd = command(cmd->get<std::string>(), LocalAPI::defaultPort);
    } else {
        if (!line.contains("type")) line["type"] = "command";
        line["command"] = command(std::nullopt, LocalAPI::defaultPort);
    }
    result["statusLine"] = std::move(line);
    return result;
}

std::optional<Settings> removing(const Settings& settings) {
    const std::string* text = relayedCommand(settings);
    if (!text) return settings;
    const Original found = original(*text);
    if (std::holds_alternative<NoRelay>(found)) return std::nullopt;
    // at() cannot throw here, since relayedCommand() has already found an object under this key.
    json line = settings.at("statusLine");
    if (const auto* wrapped = std::get_if<Wrapped>(&found)) {
        line["command"] = wrapped->command;
    } else {
        line.erase("command");
        if (auto type = line.find("type"); type != line.end() && type->is_string() && *type == "command") {
            line.erase(type);
        }
    }
    Settings result = settings;
    // Other fields the user set in the object keep it alive; it is dropped only once nothing is
    // left in it.
    if (line.empty()) {
        result.erase("statusLine");
    } else {
        result["statusLine"] = std::move(line);
    }
    return result;
}

std::expected<std::string, Failure> backupContents(const Settings& settings) {
    auto it = settings.find("statusLine");
    return SettingsFile::encode(it != settings.end() ? *it : json(nullptr));
}

std::expected<State, Failure> state(const std::filesystem::path& location) {
    auto settings = SettingsFile::read(location);
    if (!settings) return std::unexpected(settings.error());
    return state(*settings);
}

SettingsFile::Edit planInstall(const Settings& settings) {
    // A refusal becomes the unchanged settings, so the state check below has to tell a relay
    // already in place from an install that was refused.
    Settings installed = installing(settings).value_or(settings);
    if (installed != settings) return installed;
    if (state(settings) != State::current) return std::unexpected(Failure::malformed);
    return std::nullopt;
}

SettingsFile::Edit planRemove(const Settings& settings) {
    Settings removed = removing(settings).value_or(settings);
    if (removed != settings) return removed;
    // Unchanged settings mean either that there was no relay, which needs no edit, or that
    // removing() refused a modified one.
    if (state(settings) == State::modified) return std::unexpected(Failure::malformed);
    return std::nullopt;
}

std::expected<Outcome, Failure> install(const std::filesystem::path& location) {
    const auto backup = backupLocation(location);
    return SettingsFile::applyEdit(
        location,
        [&backup](const Settings& asRead, SettingsFile::Mode mode) -> std::expected<void, Failure> {
            auto contents = backupContents(asRead);
            // A backup that cannot be encoded is reported as a failure of this step, before
            // anything is written to the backup path.
            if (!contents) return std::unexpected(contents.error());
            return SettingsFile::replace(backup, *contents, mode);
        },
        [](const Settings& settings) { return planInstall(settings); });
}

std::expected<Outcome, Failure> remove(const std::filesystem::path& location) {
    return SettingsFile::applyEdit(location, nullptr, [](const Settings& settings) { return planRemove(settings); });
}

}  // namespace pirok::StatusLineRelay
