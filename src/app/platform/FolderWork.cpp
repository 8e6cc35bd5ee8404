#include "app/platform/FolderWork.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pirok {

namespace {

// The calling thread's time off the CPU from now on.
Waited callerWaiting() {
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) return [] { return std::chrono::nanoseconds(0); };
    const auto cpu = [clock] {
        timespec t{};
        ::clock_gettime(clock, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    return [cpu, wallStart = std::chrono::steady_clock::now(), cpuStart = cpu()] {
        return (std::chrono::steady_clock::now() - wallStart) - (cpu() - cpuStart);
    };
}

}  // namespace

void onThreads(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads, Waited waited) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const auto all = static_cast<std::size_t>(std::min<std::size_t>(threads, count / 2 + 1));
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
    };
    if (all < 2) {
        drain();
        return;
    }
    // No thread is started before it is needed: a process that has started one pays for it in
    // every allocation after (the C library's locks), as well as in the kernel.
    if (!waited) waited = callerWaiting();
    std::vector<std::jthread> helpers;
    // The caller's waiting is looked at after its first item, then once in a while (each look
    // asks the kernel for its CPU time).
    constexpr auto between = folderWorkPatience / 2;
    auto looked = std::chrono::steady_clock::now() - between;
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        work(i);
        if (!helpers.empty()) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now - looked < between) continue;
        looked = now;
        if (waited() < folderWorkPatience) continue;
        helpers.reserve(all - 1);
        for (std::size_t h = 1; h < all; ++h) helpers.emplace_back(drain);
    }
}

}  // namespace pirok
