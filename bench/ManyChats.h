#pragma once
// A chat index of many chats, as a long-used installation has it, for the benchmarks of the
// chat store and the chat panel.
#include "core/chat/ChatIndex.h"
#include "core/model/Platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace pirok::bench {

// `count` chats of the last days, none running, none expired, a few pinned.
inline ChatIndex manyChats(std::size_t count) {
    ChatIndex index;
    const Date now = Platform::systemNow();
    // Ten seconds apart, closer where that would take the oldest past their lifetime.
    const double step = std::min(10.0, 0.9 * ChatIndex::lifetime / static_cast<double>(count));
    for (std::size_t i = 0; i < count; ++i) {
        char id[48];
        std::snprintf(id, sizeof id, "%08zX-5B6A-4C1D-9E8F-%012zX", i, i * 7919);
        ChatIndex::Entry e;
        e.id = id;
        e.sessionID = "b7e2c1d0-1111-4222-8333-" + std::to_string(100000000000 + i);
        e.title = "Fix the build of module " + std::to_string(i);
        e.folder = "/home/u/projects/app-" + std::to_string(i % 40);
        e.createdAt = now - 3600 - static_cast<double>(i) * 20;
        e.lastActivity = now - 60 - static_cast<double>(i) * step;
        e.pinned = i % 500 == 0;
        e.lastReply = "All tests pass now. The parser handles the edge case; see src/parse.c.";
        e.allowedRules = {"Bash(npm test:*)", "Read"};
        e.started = true;
        e.permissionMode = "auto";
        index.entries.push_back(std::move(e));
    }
    return index;
}

// Writes them as `root`/chats.json.
inline void writeManyChats(const std::filesystem::path& root, std::size_t count) {
    std::filesystem::create_directories(root);
    std::ofstream(root / "chats.json") << manyChats(count).encoded().value();
}

}  // namespace pirok::bench
