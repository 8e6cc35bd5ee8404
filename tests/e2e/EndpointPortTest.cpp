// The endpoint's port held at start by an outgoing connection, as any program's connection may
// hold it (the port lies in the system's range for those): the report tells it from a free port,
// and the application takes the port as soon as the connection lets it go.
#include "app/HealthProbe.h"
#include "support/ChildProcess.h"
#include "support/HeldPort.h"
#include "support/Process.h"
#include "support/RunningProgram.h"
#include "support/TempDir.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace pirok;
using namespace std::chrono_literals;
namespace t = pirok::testing;

namespace {

std::map<std::string, std::string> environmentFor(const t::TempDir& dir, std::uint16_t port) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", (dir / "home").string()},
            {"PIROK_HOME", (dir / "home").string()},
            {"PIROK_PORT", std::to_string(port)},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_RUNTIME_DIR", dir.path().string()},
            {"LANG", "C.UTF-8"}};
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST(EndpointPort, TheListReportTellsAPortHeldByAConnection) {
    t::TempDir dir;
    t::HeldPort held;
    const auto result = t::runProcess(PIROK_BINARY, {"pirok", "--list"}, "", environmentFor(dir, held.port()));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("hook endpoint: 127.0.0.1:" + std::to_string(held.port()) +
                              "  \u00b7  held by a connection, nothing listening\n"),
              std::string::npos)
        << result.out;
}

TEST(EndpointPort, TheApplicationListensOnceTheConnectionLetsGo) {
    if (!t::XServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    t::XServer x;
    ASSERT_TRUE(x.running());
    t::TempDir dir;
    t::HeldPort held;
    const auto port = held.port();
    auto environment = environmentFor(dir, port);
    for (const auto& entry : x.environment()) {
        const auto eq = entry.find('=');
        environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    t::RunningProgram pirok(PIROK_BINARY, {"pirok"}, environment);
    const std::string unavailable =
        "Pirok: hook endpoint port " + std::to_string(port) + " unavailable \u2014 Address already in use (98)";
    ASSERT_TRUE(pirok.awaitError(unavailable)) << pirok.errorOutput();
    EXPECT_EQ(HealthProbe::probe(port, 1), "held by a connection, nothing listening");

    held.release();
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(t::waitUntil([&] { return HealthProbe::probe(port, 1) == "in use \u2014 a Pirok v2 answers"; }, 5s))
        << pirok.errorOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - released, 3s);

    pirok.signal(SIGTERM);
    EXPECT_EQ(pirok.wait(), 0) << pirok.errorOutput();
    // Tried every two seconds meanwhile, the failure was logged once.
    EXPECT_EQ(count(pirok.errorOutput(), unavailable), 1u) << pirok.errorOutput();
}
