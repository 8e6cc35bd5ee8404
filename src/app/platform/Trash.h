#pragma once
// The desktop's Trash (the freedesktop one under XDG_DATA_HOME, or a volume's own) and the file
// viewer. Main thread.
#include <expected>
#include <filesystem>
#include <string>

namespace pirok::desktop {

// Moves the file or folder to the user's Trash; its place there, or the reason it stayed.
// The data folder is made first, and an answer that is not an absolute place counts as a
// failure: Qt 6.4 otherwise "trashes" into the working directory and reports success.
std::expected<std::filesystem::path, std::string> moveToTrash(const std::filesystem::path& item);

// Shows the folder in the file viewer, selected in its parent: through the desktop's
// org.freedesktop.FileManager1 on the session bus, else by opening the folder itself.
void revealInFileViewer(const std::filesystem::path& folder);

}  // namespace pirok::desktop
