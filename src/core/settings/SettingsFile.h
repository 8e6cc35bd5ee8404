#pragma once
// The one place that reads and rewrites the agents' own JSON settings files. Every edit follows
// the same discipline: symbolic links are followed, a missing file is an empty settings object,
// a change that changes nothing writes nothing, the file is copied once to "<name>.pirok.bak"
// before its first change (no change without that backup), the new content is written and synced
// beside the file, the file is read again and the new content renamed over it at once, refused
// when the file's bytes or the file itself changed meanwhile. The new file keeps the old one's
// permission bits (0600 for a new file) and, where the process may set them, its owner and
// group. Readers see the old file or the new one, never a part of either, even when the writer
// is killed.
#include "core/base/RawValue.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pirok {

namespace SettingsFile {

enum class Outcome {
    written,    // the file was rewritten
    unchanged,  // the change left the settings equal; nothing was written, no backup made
};

enum class Failure {
    unreadable,         // the file exists but cannot be read, or is a link whose target is missing
    malformed,          // the file holds something other than white space or a JSON object
    noDirectory,        // the folder that should hold the file is missing or not a folder
    changedUnderneath,  // the file's bytes changed between the first read and the write
    unwritable,         // the new content cannot be encoded, backed up or written
};

// A settings object: always a JSON object; keys the system does not know are carried through.
using Settings = nlohmann::json;
// Permission bits of a file.
using Mode = std::filesystem::perms;

inline constexpr Mode newFileMode = Mode::owner_read | Mode::owner_write;  // 0600

// The settings in the file; a missing file is an empty object.
std::expected<Settings, Failure> read(const std::filesystem::path& location);

// The settings held by a file's bytes: none, empty or blank bytes are an empty object; anything
// that is not a JSON object is `malformed`.
std::expected<Settings, Failure> parse(const std::optional<std::string>& bytes);

// The text the system writes for a JSON value: pretty-printed with two spaces, keys sorted at
// every level, forward slashes not escaped, non-ASCII kept as UTF-8, no line break at the end.
// `unwritable` when the value holds text that is not valid UTF-8.
std::expected<std::string, Failure> encode(const nlohmann::json& value);

using BeforeWrite = std::function<void()>;
using BackUp = std::function<std::expected<void, Failure>(const Settings& asRead, Mode mode)>;
using Change = std::function<Settings(const Settings& asRead)>;

// Reads the file, applies `change` and, when the settings differ, backs the file up once (a
// folder or anything else but a file at the backup's name is `unwritable`), writes the new
// settings to a synced temporary file beside it, runs `beforeWrite`, and then, when `backUp` is
// given, confirms that the file is still the one first read with the same bytes and runs
// `backUp` with the settings as read and the file's mode. Last it confirms that once more and
// renames the temporary file over the file at once. A failure of `backUp` is returned as it is,
// and nothing is written; no temporary file stays behind.
std::expected<Outcome, Failure> apply(const std::filesystem::path& location, const BeforeWrite& beforeWrite,
                                      const BackUp& backUp, const Change& change);
std::expected<Outcome, Failure> apply(const std::filesystem::path& location, const Change& change);

// Writes a whole file atomically with the given permission bits: a temporary file created
// exclusively next to the target, synced, renamed over the target, then the folder synced. The
// location is used as it stands (a link at the target is replaced, not written through). No
// temporary file is left behind when it fails.
std::expected<void, Failure> replace(const std::filesystem::path& location, std::string_view bytes, Mode mode);

// The one-time backup of a resolved settings file: the same folder, ".pirok.bak" appended.
std::filesystem::path backupLocation(const std::filesystem::path& resolved);

}  // namespace SettingsFile

template <>
struct RawValues<SettingsFile::Outcome> {
    static constexpr std::array<std::pair<SettingsFile::Outcome, std::string_view>, 2> table{{
        {SettingsFile::Outcome::written, "written"},
        {SettingsFile::Outcome::unchanged, "unchanged"},
    }};
};

template <>
struct RawValues<SettingsFile::Failure> {
    static constexpr std::array<std::pair<SettingsFile::Failure, std::string_view>, 5> table{{
        {SettingsFile::Failure::unreadable, "unreadable"},
        {SettingsFile::Failure::malformed, "malformed"},
        {SettingsFile::Failure::noDirectory, "noDirectory"},
        {SettingsFile::Failure::changedUnderneath, "changedUnderneath"},
        {SettingsFile::Failure::unwritable, "unwritable"},
    }};
};

}  // namespace pirok
