// Tests against remote machines in network namespaces of their own: the process first moves
// into a network namespace of its own, before Qt or anything else starts a thread. Without root
// the tests that need the namespaces skip themselves.
#include "support/RemoteTestBed.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (auto reason = pirok::testing::enterPrivateNetwork()) {
        std::fprintf(stderr, "no network namespace of our own (%s): the remote machines' tests skip\n", reason->c_str());
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = (std::filesystem::temp_directory_path() / "pirok-remote-tests-XXXXXX").string();
        if (::mkdtemp(dir.data())) ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
