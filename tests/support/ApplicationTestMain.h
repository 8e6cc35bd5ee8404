#pragma once
// The main of the test programs that make a QApplication. Qt runs on the offscreen platform
// unless a test brings its own X server; without XDG_RUNTIME_DIR the program makes a runtime
// folder of its own, which it removes at the end. Tests that leave anything in it fail the
// program, with what they left.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace pirok::testing {

// `name` names the runtime folder (pirok-NAME-tests-XXXXXX); `first` runs after the test
// framework has read its arguments and before Qt or anything else starts a thread.
inline int runApplicationTests(int argc, char** argv, const std::string& name,
                               const std::function<void()>& first = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    if (first) first();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::filesystem::path runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = (std::filesystem::temp_directory_path() / ("pirok-" + name + "-tests-XXXXXX")).string();
        if (::mkdtemp(dir.data())) {
            runtime = dir;
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (runtime.empty()) return result;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime, ec)) {
        std::fprintf(stderr, "left in the tests' runtime folder: %s\n", entry.path().c_str());
        result = 1;
    }
    std::filesystem::remove_all(runtime, ec);
    if (std::filesystem::exists(runtime, ec)) {
        std::fprintf(stderr, "the tests' runtime folder could not be removed: %s\n", runtime.c_str());
        result = 1;
    }
    return result;
}

}  // namespace pirok::testing
