#pragma once
// Folders and files that only this user can reach: the chat workspaces' base and the folder of
// the turns' permission settings, which hold a token. A folder is used only once it is known to
// be ours: a real folder (not a link to one), owned by this user, open to nobody else.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pirok::privateFiles {

// Makes the folder when it is missing (its parents as needed, the folder itself with mode 0700)
// and checks it as above with lstat. None when it may be used, else why not, as a sentence that
// names the folder.
std::optional<std::string> prepareFolder(const std::filesystem::path& folder);

// A new file in a folder, created with mode 0600 under a name no one can guess (`prefix`, random
// characters, `suffix`), holding what `text` gives for its path. Its path, or why it could not be
// made (nothing is left behind then).
std::expected<std::filesystem::path, std::string> createFile(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
    const std::function<std::string(const std::filesystem::path&)>& text);

}  // namespace pirok::privateFiles
