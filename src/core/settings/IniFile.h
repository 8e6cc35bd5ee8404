#pragma once
// Reading the user's defaults file without Qt: the INI files QSettings (IniFormat) writes, read
// the way QSettings reads them, for a byte-array value at the top level (the [General] group).
#include "core/base/Environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pirok::IniFile {

// The bytes stored under a top-level key as QSettings stores a QByteArray
// (`key=@ByteArray(...)`, escaped); none when the key is missing or holds anything else (a
// text, a list). Of several lines with the key the last counts, as for QSettings.
std::optional<std::string> byteArray(std::string_view text, std::string_view key);

// The file QSettings(IniFormat, "Pirok", "Pirok") uses: $XDG_CONFIG_HOME/Pirok/Pirok.conf, else
// $HOME/.config/Pirok/Pirok.conf ("/" for an empty HOME), as Qt finds its config folder.
std::filesystem::path userDefaultsFile(const Environment& environment);

}  // namespace pirok::IniFile
