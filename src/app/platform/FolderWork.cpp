#include "app/platform/FolderWork.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pirok {

void onThreads(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const auto helpers = static_cast<std::size_t>(std::min<std::size_t>(threads, count / 2 + 1) - 1);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
    };
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t h = 0; h < helpers; ++h) pool.emplace_back(drain);
    drain();
}

}  // namespace pirok
