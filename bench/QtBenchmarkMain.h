// The main of a benchmark binary that needs a Qt application: offscreen unless told otherwise;
// or only an event loop, without a display.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace pirok::bench {

// `setUp` runs once the application exists, before any benchmark.
template <class Application>
int runWith(int argc, char** argv, const std::function<void()>& setUp = {}) {
    Application app(argc, argv);
    if (setUp) setUp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline int runWithQtApplication(int argc, char** argv, const std::function<void()>& setUp = {}) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return runWith<QApplication>(argc, argv, setUp);
}

inline int runWithEventLoop(int argc, char** argv) { return runWith<QCoreApplication>(argc, argv); }

}  // namespace pirok::bench
