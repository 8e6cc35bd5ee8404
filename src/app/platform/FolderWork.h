#pragma once
// A `files::ForEachIndex` that spreads its work over a few threads, for walks that wait on the
// disk folder by folder (the terminal report's walk of Codex's day folders).
#include "core/base/Files.h"

#include <cstddef>
#include <functional>

namespace pirok {

// Runs work(0) … work(count - 1) on up to `threads` threads (the caller's among them; 0: one
// per processor, at most 8) and returns when all have run.
void onThreads(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads = 0);

}  // namespace pirok
