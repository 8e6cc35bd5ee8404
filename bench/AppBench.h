#pragma once
// What the application's benchmarks share: the main thread's CPU time, waiting on the event
// loop, and the median of a series.
#include <QCoreApplication>
#include <QEventLoop>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace pirok::bench {

// The CPU time (user and system) the calling thread has used, in seconds.
inline double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until the condition holds.
template <class Condition>
void runUntil(Condition condition) {
    // Blocks until events come (the overload with a time limit would spin).
    while (!condition()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace pirok::bench
