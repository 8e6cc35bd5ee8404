#pragma once
// Files dropped on the bar or the chat panel become attachments: the application reads the
// dropped file URLs' paths in the order the drag gives them, and each becomes one item here.
// Nothing is merged or left out at this point; the chat drops duplicates when it adds them.
#include "core/chat/ChatFolder.h"

#include <string>
#include <vector>

namespace pirok::FileDrop {

// A link is followed to its target (the folder flag is the target's); a missing file is no folder.
ChatFolder::Item item(const std::string& path);
std::vector<ChatFolder::Item> items(const std::vector<std::string>& paths);

}  // namespace pirok::FileDrop
