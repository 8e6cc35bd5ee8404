// The main of a benchmark binary that needs a Qt application: offscreen unless told otherwise;
// or only an event loop, without a display.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace pirok::bench {

template <class Application>
int runWith(int argc, char** argv) {
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline int runWithQtApplication(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return runWith<QApplication>(argc, argv);
}

inline int runWithEventLoop(int argc, char** argv) { return runWith<QCoreApplication>(argc, argv); }

}  // namespace pirok::bench
