/*
 * Points HealthProbe::probe at local ports that are free, held by a connection or served by a
 * small server inside the test, and compares the text it returns. The server's handler gets the
 * connected socket and decides what the probe sees: a full answer, silence or an endless trickle.
 * Time-outs are given in seconds.
 */
#include "app/shell/HealthProbe.h"
#include "support/HeldPort.h"
#include "support/TinyServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <thread>

using namespace pirok;
using pirok::testing::TinyServer;

namespace {

TinyServer answering(std::string body) {
    // The body is captured by copy, since the handler runs after this function has returned.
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
        // Nothing listens, but an outgoing connection has the port as its own.
        pirok::testing::HeldPort held;
        EXPECT_EQ(HealthProbe::probe(held.port(), 1), "held by a connection, nothing listening");
        held.release();
        EXPECT_EQ(HealthProbe::probe(held.port(), 1), "free \u2014 nothing is listening");
    }
    {
        auto v2 = answering(R"({"ok":true})");
        EXPECT_EQ(HealthProbe::probe(v2.port(), 1), "in use \u2014 a Pirok v2 answers");
    }
    {
        auto v1 = answering("ok");
        EXPECT_EQ(HealthProbe::probe(v1.port(), 1), "in use \u2014 a Pirok v1 answers");
    }
    {
        // The v2 answer is matched byte for byte: one added space makes it an unknown answer,
        // which is quoted instead.
        auto spaced = answering(R"({"ok": true})");
        EXPECT_EQ(HealthProbe::probe(spaced.port(), 1), "in use \u2014 answered {\"ok\": true}");
    }
    {
        // The quoted answer is cut to 40 characters before escaping: 6 for the tag, 1 for the
        // escape character, 3 for "[2J" and 30 of the x's.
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

TEST(HealthProbe, AnAnswerThatNeverEndsIsGivenUpOnAfterTheTimeOutAndTwoSeconds) {
    // Every byte comes within the time-out, so the request itself never times out.
    TinyServer trickling([](int fd) {
        TinyServer::readRequest(fd);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x');
        for (const char c : answer) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the test process once the probe hangs up.
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // 0.5 s of time-out plus 2 s give the 2.5 s in the text; the whole answer would take over half
    // an hour.
    EXPECT_EQ(HealthProbe::probe(trickling.port(), 0.5), "no answer within 2.5 s");
}
