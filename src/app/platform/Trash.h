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

// Shows the item in the file viewer, selected in its parent folder: through the desktop's
// org.freedesktop.FileManager1 on the session bus, else by opening `fallbackFolder` (never the
// item itself, which could be a program). The bus is asked without blocking.
void revealInFileViewer(const std::filesystem::path& item, const std::filesystem::path& fallbackFolder);

// A folder shown the same way; without a file manager the folder itself opens.
inline void revealInFileViewer(const std::filesystem::path& folder) { revealInFileViewer(folder, folder); }

}  // namespace pirok::desktop
