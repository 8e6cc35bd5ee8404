// Tests against a real X server: the program starts its own Xvfb with openbox before making its
// QApplication on the xcb platform, and stops both at the end. Without Xvfb every test skips.
#include "x11/X11Test.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace pirok::testing {
const XServer* x11Server = nullptr;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no server.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (!pirok::testing::XServer::available()) return RUN_ALL_TESTS();

    auto server = std::make_unique<pirok::testing::XServer>();
    if (!server->running()) return RUN_ALL_TESTS();
    server->becomeClient();
    pirok::testing::x11Server = server.get();
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    pirok::testing::x11Server = nullptr;
    return result;
}
