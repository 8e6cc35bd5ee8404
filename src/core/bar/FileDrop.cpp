/*
 * Resolves each path through `files::dropped` and builds the item from the path and folder flag
 * that come back, so item i belongs to path i.
 */
#include "core/bar/FileDrop.h"

#include "core/base/Files.h"

namespace pirok::FileDrop {

ChatFolder::Item item(const std::string& path) {
    const auto found = files::dropped(path);
    return ChatFolder::Item(found.path, found.isDirectory);
}

std::vector<ChatFolder::Item> items(const std::vector<std::string>& paths) {
    std::vector<ChatFolder::Item> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(item(p));
    return out;
}

}  // namespace pirok::FileDrop
