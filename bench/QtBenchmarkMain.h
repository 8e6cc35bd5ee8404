// The main of a benchmark binary that needs a Qt application: offscreen unless told otherwise.
#pragma once

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace pirok::bench {

inline int runWithQtApplication(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace pirok::bench
