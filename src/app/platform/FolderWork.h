#pragma once
// A `files::ForEachIndex` that spreads its work over a few threads once it waits, for walks that
// wait on the disk folder by folder when their folders are not in memory (the terminal report's
// walk of Codex's day folders).
#include "core/base/Files.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace pirok {

// How long the calling thread has spent off the CPU since the call began (its wall time less its
// CPU time); tests hand in their own.
using Waited = std::function<std::chrono::nanoseconds()>;

// Once the caller has waited this long in all, helpers join it.
inline constexpr std::chrono::milliseconds folderWorkPatience{2};

// Runs work(0) … work(count - 1) and returns when all have run. The caller's thread runs them
// alone while it keeps the CPU busy: a walk of folders in memory gains nothing from more threads,
// which only add their own cost and the kernel's contention. Once it has waited
// folderWorkPatience in all (on the disk, most often; it looks between items, now and then), up
// to `threads` threads in all (the caller's among them; 0: one per processor, at most 8) share
// what is left.
void onThreads(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads = 0,
               Waited waited = {});

}  // namespace pirok
