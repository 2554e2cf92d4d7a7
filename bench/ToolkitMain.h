// The main of a benchmark that runs the program's windows: the toolkit on
// Qt's offscreen platform is made before the benchmarks run and destroyed
// before main returns, so it never outlives the toolkit's own statics.
// Windows a benchmark keeps from one benchmark to the next are let go before
// the toolkit: a window destroyed by the exit handlers, after the toolkit's
// statics are gone, ends the process with a crash.
//
// Threading: the benchmark's (main) thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include <functional>

// The toolkit while RunBenchmarksWithToolkit runs; null outside it.
inline QApplication*& BenchToolkitSlot() {
    static QApplication* toolkit = nullptr;
    return toolkit;
}
inline QApplication& BenchToolkit() { return *BenchToolkitSlot(); }

// Runs the benchmarks named on the command line with the toolkit alive;
// letGo, when given, runs after them while the toolkit still lives (it
// destroys the windows the benchmarks kept).
inline int RunBenchmarksWithToolkit(int argc, char** argv, const char* programName,
                                    const std::function<void()>& letGo = {}) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(programName), nullptr};
    QApplication toolkit(qtArgc, qtArgv);
    BenchToolkitSlot() = &toolkit;
    benchmark::Initialize(&argc, argv);
    int result = 0;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        result = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (letGo) letGo();
    BenchToolkitSlot() = nullptr;
    return result;
}
