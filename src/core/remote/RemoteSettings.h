#pragma once
// Editing an agent's settings file on another machine over ssh, without copying any program
// there: the ssh command line, a POSIX shell script that reads the file (links followed) and
// prints a checksum line and its bytes, the reading of that output, the plan of the new
// contents made with the local editors (HookSettings, StatusLineRelay), and a script that
// replaces the file only when its checksum is still the one read, keeping the one-time backup
// and the status-line backup and writing through an exclusively created temporary file beside
// it. Pure: no process runs and no file is touched here.
//
// The scripts end with one of these statuses: 0 success, 10 no folder for the file, 11 the file
// cannot be read (not a regular readable file, a dangling link, more than 40 links), 12 the file
// changed since it was read, 13 a copy, temporary file, backup or rename failed. Each run prints
// a line starting with the run's nonce after a line feed, so that output of the remote login
// before it is skipped and a run cut short is never taken for a success.
#include "core/model/AgentSource.h"
#include "core/settings/SettingsFile.h"

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pirok::RemoteSettings {

// One settings edit: the hook entries of an agent, or the status-line relay in Claude's file.
struct Change {
    struct Hooks {
        AgentSource source = AgentSource::claude;
        bool operator==(const Hooks&) const = default;
    };
    struct StatusLine {
        bool operator==(const StatusLine&) const = default;
    };

    std::variant<Hooks, StatusLine> value;

    static Change hooks(AgentSource source) { return {Hooks{source}}; }
    static Change statusLine() { return {StatusLine{}}; }

    // The file, relative to the remote home folder.
    std::string path() const;
    bool operator==(const Change&) const = default;
};

enum class Action { install, remove };

// The failure of one change on one machine.
struct Failure {
    struct Unreachable {
        bool operator==(const Unreachable&) const = default;
    };

    // The ssh program could not be started: the program and the system's reason.
    struct Unstartable {
        std::string program;
        std::string reason;
        bool operator==(const Unstartable&) const = default;
    };

    // A settings-file failure (from a script's status or decided while planning), unreachable:
    // the script did not run to an answer, or unstartable: ssh never ran.
    std::variant<SettingsFile::Failure, Unreachable, Unstartable> value;

    static Failure file(SettingsFile::Failure failure) { return {failure}; }
    static Failure unreachable() { return {Unreachable{}}; }
    static Failure unstartable(std::string program, std::string reason) {
        return {Unstartable{std::move(program), std::move(reason)}};
    }

    bool isUnreachable() const { return std::holds_alternative<Unreachable>(value); }
    // No change on the machine can succeed after it: unreachable or unstartable.
    bool endsTheJob() const { return !std::holds_alternative<SettingsFile::Failure>(value); }
    // "unreachable", "unstartable" or the settings-file failure's raw value.
    std::string_view rawValue() const;
    bool operator==(const Failure&) const = default;
};

// What the read script saw.
struct Snapshot {
    std::optional<std::string> bytes;  // none when the file does not exist
    std::string checksum;              // the file's cksum line, or "absent"
    bool operator==(const Snapshot&) const = default;
};

// A planned rewrite.
struct Write {
    std::string contents;               // the new file, JSON text
    std::optional<std::string> backup;  // the status-line backup; only when installing the relay
    bool operator==(const Write&) const = default;
};

// Texts for setting a machine up by hand.
struct Manual {
    std::string claudeHooks;
    std::string codexHooks;
    std::string statusLine;
    std::string wrapping;  // the relay around `placeholder`, standing for the user's own command
    std::string marker;

    static constexpr std::string_view placeholder = "YOUR-STATUSLINE-COMMAND";
    bool operator==(const Manual&) const = default;
};

using ExitCode = int;

inline constexpr std::array<std::pair<ExitCode, SettingsFile::Failure>, 4> exitCodes{{
    {10, SettingsFile::Failure::noDirectory},
    {11, SettingsFile::Failure::unreadable},
    {12, SettingsFile::Failure::changedUnderneath},
    {13, SettingsFile::Failure::unwritable},
}};

// The ssh arguments that run `sh -s` on the target, the script arriving on standard input.
std::vector<std::string> arguments(const std::string& target);

// None for 0; the table's failure for 10 to 13; unreachable for any other status.
std::optional<Failure> failure(ExitCode exitCode);
// The status a script ends with for the failure; none for `malformed`, which only the plan
// decides.
std::optional<ExitCode> code(SettingsFile::Failure failure);

// The text as one single-quoted shell word: each "'" written as '\'' and invalid UTF-8
// replaced with U+FFFD.
std::string singleQuoted(std::string_view text);

std::string readScript(std::string_view path, std::string_view nonce);
// The read script's output after its login noise; throws (returns) the status's failure, or
// unreadable when no line starts with the nonce.
std::expected<Snapshot, Failure> snapshot(ExitCode exitCode, std::string_view output, std::string_view nonce);

// The new contents for the change, none when nothing needs to be written; the same decisions
// and the same bytes as the local edit of that file.
std::expected<std::optional<Write>, Failure> plan(const Change& change, Action action,
                                                  const std::optional<std::string>& original);

// Replaces the file when its checksum still equals `expected` ("absent": it must still be
// missing) and prints "<nonce> ok" after a line feed once everything is in place.
std::string writeScript(std::string_view path, std::string_view expected, const Write& write, std::string_view nonce);
// The write script's result: the status's failure; for status 0, unreachable unless the
// output holds the line "<nonce> ok" at its start or after a line feed.
std::optional<Failure> writeFailure(ExitCode exitCode, std::string_view output, std::string_view nonce);

Manual manual();

}  // namespace pirok::RemoteSettings

namespace pirok {
template <>
struct RawValues<RemoteSettings::Action> {
    static constexpr std::array<std::pair<RemoteSettings::Action, std::string_view>, 2> table{{
        {RemoteSettings::Action::install, "install"},
        {RemoteSettings::Action::remove, "remove"},
    }};
};
}  // namespace pirok

template <>
struct std::hash<pirok::RemoteSettings::Change> {
    std::size_t operator()(const pirok::RemoteSettings::Change& change) const noexcept {
        if (const auto* hooks = std::get_if<pirok::RemoteSettings::Change::Hooks>(&change.value)) {
            return static_cast<std::size_t>(hooks->source) + 1;
        }
        return 0;
    }
};
