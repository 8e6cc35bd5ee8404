#include "app/platform/FolderWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace pirok;
using namespace std::chrono_literals;

// Every index runs exactly once, the call returns only once all have run, and once the caller
// has waited (here each item sleeps a millisecond), more than one thread takes part.
TEST(FolderWork, RunsEachIndexOnceOverSeveralThreads) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{365}}) {
        SCOPED_TRACE(count);
        std::vector<int> runs(count, 0);
        std::mutex lock;
        std::set<std::thread::id> threads;
        onThreads(
            count,
            [&](std::size_t i) {
                ++runs[i];  // each index its own slot
                {
                    const std::lock_guard guard(lock);
                    threads.insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(1ms);
            },
            4);
        EXPECT_EQ(runs, std::vector<int>(count, 1));
        EXPECT_LE(threads.size(), 4u);
        if (count > 1) {
            EXPECT_GT(threads.size(), 1u);
        }
    }
}

// A caller that keeps the CPU busy runs every item itself, however many there are; one that has
// waited long enough, as it looks after its first item, is joined by as many helpers as make the
// threads asked for: every item after the first waits until three threads have run one.
TEST(FolderWork, HelpersJoinOnlyACallerThatWaits) {
    const auto caller = std::this_thread::get_id();
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits);
        std::vector<int> runs(365, 0);
        std::mutex lock;
        std::condition_variable joined;
        std::set<std::thread::id> threads;
        bool gaveUp = false;  // once a wait is over, helpers that never came fail the test at once
        const std::chrono::nanoseconds waited = waits ? folderWorkPatience : folderWorkPatience - 1ns;
        onThreads(
            runs.size(),
            [&](std::size_t i) {
                ++runs[i];
                std::unique_lock guard(lock);
                threads.insert(std::this_thread::get_id());
                joined.notify_all();
                if (waits && i > 0 && !gaveUp) {
                    gaveUp = !joined.wait_for(guard, 20s, [&] { return threads.size() == 3; });
                }
            },
            3, [waited] { return waited; });
        EXPECT_EQ(runs, std::vector<int>(runs.size(), 1));
        if (waits) {
            EXPECT_EQ(threads.size(), 3u);
        } else {
            EXPECT_EQ(threads, std::set<std::thread::id>{caller});
        }
    }
}
