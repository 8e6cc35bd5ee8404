#pragma once
// An editor's decision on a settings object, shared by the local edits (SettingsFile::apply)
// and the remote ones (RemoteSettings::plan), so that both write the same bytes and refuse the
// same files.
#include "core/settings/SettingsFile.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

namespace pirok::SettingsFile {

// The settings to write; none when nothing needs to change; a failure when the edit cannot be
// made (`malformed`: the file holds something the editor does not rewrite).
using Edit = std::expected<std::optional<Settings>, Failure>;
using Editor = std::function<Edit(const Settings& asRead)>;

// apply() with the editor's decision taken on the settings as read.
inline std::expected<Outcome, Failure> applyEdit(const std::filesystem::path& location, const BackUp& backUp,
                                                 const Editor& editor) {
    std::optional<Failure> refused;
    auto outcome = apply(location, nullptr, backUp, [&](const Settings& asRead) {
        auto edit = editor(asRead);
        if (!edit) {
            refused = edit.error();
            return asRead;
        }
        return edit->value_or(asRead);
    });
    if (outcome && refused) return std::unexpected(*refused);
    return outcome;
}

}  // namespace pirok::SettingsFile
