/*
 * Points the port probe at loopback servers that each reply in one fixed way and compares the
 * exact sentence it returns.
 */
#include "app/HealthProbe.h"
#include "support/TinyServer.h"

#include <gtest/gtest.h>

#include <poll.h>

using namespace pirok;
using pirok::testing::TinyServer;

namespace {

TinyServer answering(std::string body) {
    // The handler takes the body by value because it may run after this function has returned.
    return TinyServer([body](int fd) {
        TinyServer::readRequest(fd);
        TinyServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    });
}

}  // namespace

TEST(HealthProbe, ReadsWhatHoldsThePort) {
    EXPECT_EQ(HealthProbe::probe(pirok::testing::freePort(), 1), "free \u2014 nothing is listening");
    {
        auto v2 = answering(R"({"ok":true})");
        EXPECT_EQ(HealthProbe::probe(v2.port(), 1), "in use \u2014 a Pirok v2 answers");
    }
    {
        auto v1 = answering("ok");
        EXPECT_EQ(HealthProbe::probe(v1.port(), 1), "in use \u2014 a Pirok v1 answers");
    }
    {
        auto spaced = answering(R"({"ok": true})");
        EXPECT_EQ(HealthProbe::probe(spaced.port(), 1), "in use \u2014 answered {\"ok\": true}");
    }
    {
        // The excerpt stops after 40 bytes of the body: 6 for the opening tag, 1 escape byte, 3
        // for [2J and 30 of the 60 x's. The escape byte is then spelt out as four characters, so
        // the cut counts bytes before escaping.
        auto other = answering("<html>\x1b[2J" + std::string(60, 'x') + "</html>");
        EXPECT_EQ(HealthProbe::probe(other.port(), 1), "in use \u2014 answered <html>\\x1b[2J" + std::string(30, 'x'));
    }
}

TEST(HealthProbe, ASilentPeerTimesOut) {
    TinyServer silent([](int fd) {
        TinyServer::readRequest(fd);
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1500);  // holds the connection past the probe's time-out
    });
    const auto reading = HealthProbe::probe(silent.port(), 0.3);
    EXPECT_EQ(reading, "in use \u2014 did not answer (timed out)");
}
