#pragma once
// Files dragged onto the application's windows: the drag's text/uri-list, of which only local
// files count (file URLs without a host, or for "localhost"); links are followed to their
// targets and folders flagged by the core's FileDrop.
#include "core/bar/FileDrop.h"

#include <string>
#include <vector>

class QMimeData;

namespace pirok::FileDrop {

// The local paths the drag carries, in its order.
std::vector<std::string> localPaths(const QMimeData& data);
// Whether the drag carries at least one local file.
bool hasFiles(const QMimeData& data);
// The attachments the drop makes.
std::vector<ChatFolder::Item> items(const QMimeData& data);

}  // namespace pirok::FileDrop
