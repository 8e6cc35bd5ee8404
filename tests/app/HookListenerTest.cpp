/*
 * Drives real listeners over loopback sockets and compares the raw bytes and the kind of ending
 * that each client sees. An Owner records what the listener's callbacks report, while the clients
 * show what went over the wire. The callbacks are expected on the main thread, so a test runs the
 * event loop with runUntil before it reads a recorded value, and drains it before it claims that
 * nothing was reported. Calls such as start, stop and answer are checked directly through the
 * listener's status or the client's next read.
 */
#include "app/HookListener.h"

#include "support/EventLoop.h"
#include "support/LoopbackClient.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace pirok;
using pirok::testing::roundTrip;
using pirok::testing::LoopbackClient;
using pirok::testing::runUntil;
using Status = HookListener::Status;
using End = LoopbackClient::End;

namespace {

// The answers are compared as whole strings, so header order, spacing and length all count. The 58
// is the byte count of the JSON on the next line; a changed message needs a new length.
const std::string noSuchEndpointAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 58\r\nConnection: close\r\n\r\n"
    R"({"error":{"code":"notFound","message":"no such endpoint"}})";
const std::string healthAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
    R"({"ok":true})";
const std::string okAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

// The extra headers are pasted straight before Content-Length, so each one must bring its own line
// ending, as permissionPost does. The length is taken from the body in bytes, which makes the
// result a complete request unless a test cuts it.
std::string post(const std::string& path, const std::string& body, const std::string& headers = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string permissionPost(const std::string& token = "tok") {
    return post("/permission", R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})",
                "X-Pirok-Permission: " + token + "\r\n");
}

// What a listener handed to its owner, and on which thread.
struct Owner {
    // The hook and permission helpers return pointers into this vector. A later delivery can
    // reallocate it, so such a pointer is only good until the event loop runs again.
    std::vector<LocalAPI::Delivery> deliveries;
    std::vector<std::string> abandoned;
    std::vector<Status> statuses;
    bool offMainThread = false;

    // Each callback calls this before it records anything. The flag is never reset, so one look at
    // the end of a test covers every callback that ran.
    void check() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
    }
    // Port 0 lets the system pick a free port, which keeps tests from colliding. The callbacks
    // capture this Owner by address, so it has to outlive the listener; the tests declare the
    // Owner first, and the listener is therefore destroyed first.
    std::unique_ptr<HookListener> listener(LocalAPI::Origin origin = LocalAPI::Origin::local, bool holds = true,
                                           std::chrono::milliseconds stall = HookListener::defaultStallTimeout,
                                           std::uint16_t port = 0) {
        HookListener::AbandonAction onAbandoned;
        // Without holding, the action stays an empty function. That emptiness is what tells the
        // listener to keep no permission connection open.
        if (holds) {
            onAbandoned = [this](const std::string& id) {
                check();
                abandoned.push_back(id);
            };
        }
        return std::make_unique<HookListener>(
            port, origin,
            [this](const Status& s) {
                check();
                statuses.push_back(s);
            },
            std::move(onAbandoned),
            [this](const LocalAPI::Delivery& d) {
                check();
                deliveries.push_back(d);
            },
            stall);
    }
    const HookEvent* hook(std::size_t i) const {
        // An index past the end and a delivery of another kind both give null, so a test can
        // assert on the pointer before it looks inside.
        if (i >= deliveries.size()) return nullptr;
        const auto* h = std::get_if<LocalAPI::Delivery::Hook>(&deliveries[i].value);
        return h ? &h->event : nullptr;
    }
    const PermissionHook::Request* permission(std::size_t i) const {
        if (i >= deliveries.size()) return nullptr;
        const auto* p = std::get_if<LocalAPI::Delivery::Permission>(&deliveries[i].value);
        return p ? &p->request : nullptr;
    }
};

std::uint16_t started(HookListener& listener) {
    listener.start();
    // The port is read right after start, with no event loop run between, so binding must be
    // finished when start returns. A missing port is recorded as a failure and becomes 0, because
    // a fatal assertion cannot leave a function that returns a value.
    const auto port = listener.boundPort();
    EXPECT_TRUE(port);
    return port.value_or(0);
}

}  // namespace

TEST(HookListener, ListensOnAPortTheSystemChose) {
    Owner owner;
    auto listener = owner.listener();
    EXPECT_EQ(listener->status(), Status::stopped());
    EXPECT_EQ(listener->status().text(), "not started");
    EXPECT_FALSE(listener->boundPort());
    const auto port = started(*listener);
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener->status(), Status::listening(port));
    EXPECT_EQ(listener->status().text(), "listening on 127.0.0.1:" + std::to_string(port));
    // A wait of zero seconds still gives the listening status, since the outcome is already known.
    EXPECT_EQ(listener->awaitSettled(0), Status::listening(port));

    auto reply = roundTrip(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(reply.bytes, healthAnswer);
    EXPECT_EQ(reply.end, End::closed);

    listener->stop();
    EXPECT_EQ(listener->status(), Status::stopped());
    // The connection is tried straight after stop, without running events, so the port must be
    // closed by the time stop returns.
    EXPECT_FALSE(LoopbackClient(port).connected());
    // Both reports come through the event loop, and the comparison below also fixes their order:
    // listening before stopped.
    ASSERT_TRUE(runUntil([&] { return owner.statuses.size() == 2; }));
    EXPECT_EQ(owner.statuses, (std::vector<Status>{Status::listening(port), Status::stopped()}));
    EXPECT_TRUE(owner.deliveries.empty());
    EXPECT_FALSE(owner.offMainThread);
    // Settled once, it stays settled.
    EXPECT_EQ(listener->awaitSettled(0), Status::stopped());
}

TEST(HookListener, AnswersOnceTheLastBodyByteArrives) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    const std::string request = post("/hook", R"({"hook_event_name":"Stop","session_id":"s1"})");
    // The client gives up reading after 300 ms. The first readToEnd depends on that, since the
    // listener is expected to stay silent.
    LoopbackClient client(port, 300);
    // The loop stops one byte short: for a request of N bytes it sends N - 1, each in its own
    // call, so the listener has to join the pieces.
    for (std::size_t i = 0; i + 1 < request.size(); ++i) ASSERT_TRUE(client.send(request.substr(i, 1)));
    // Everything but the last byte: no answer yet.
    EXPECT_EQ(client.readToEnd().end, End::timedOut);
    // The last byte arrives together with the start of a second request. Only the first is
    // answered, and the connection then closes, so the surplus must not disturb the reply.
    ASSERT_TRUE(client.send(request.substr(request.size() - 1) + "GET /ignored HTTP/1.1\r\n\r\n"));
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.bytes, okAnswer);
    EXPECT_EQ(reply.end, End::closed);
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    ASSERT_TRUE(owner.hook(0));
    EXPECT_EQ(owner.hook(0)->name, "Stop");
    EXPECT_EQ(owner.hook(0)->sessionID, "s1");
    // Draining gives a wrongly made second delivery the chance to show up before the count is
    // checked again.
    pirok::testing::drainEvents();
    EXPECT_EQ(owner.deliveries.size(), 1u);
    EXPECT_FALSE(owner.offMainThread);
}

TEST(HookListener, RefusalsAreAnswersAndDeliverNothing) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    // An empty array is valid JSON, so this refusal comes from the rule that the top level must be
    // an object and not from a parse error.
    EXPECT_EQ(roundTrip(port, post("/hook", "[]")).bytes,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 69\r\n"
              "Connection: close\r\n\r\n"
              R"({"error":{"code":"badRequest","message":"a JSON object is expected"}})");
    EXPECT_EQ(roundTrip(port, post("/nowhere", "{}")).bytes, noSuchEndpointAnswer);
    // The body and the path are the same kind that is accepted elsewhere; the Origin header alone
    // brings the 403. Browsers send the value null for pages without an origin of their own, so
    // even that value has to be refused.
    const auto browser = roundTrip(port, post("/hook", "{}", "Origin: null\r\n")).bytes;
    EXPECT_TRUE(browser.starts_with("HTTP/1.1 403 Forbidden\r\n")) << browser;
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.deliveries.empty());
}

TEST(HookListener, IncompleteRequestsGetNoAnswer) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    // The first case promises 10 body bytes and brings 5. The last sends nothing at all.
    const std::string partial[] = {
        "POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\":",  // body cut short
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1",                       // head cut short
        "POST\r\n\r\n{}",                                             // request line without a target
        "",
    };
    for (const auto& bytes : partial) {
        LoopbackClient client(port);
        client.send(bytes);
        client.finishSending();
        auto reply = client.readToEnd();
        EXPECT_EQ(reply.bytes, "") << bytes;
        // How the connection ends is left open, but a time-out would mean that the listener went
        // on waiting for bytes that cannot come.
        EXPECT_NE(reply.end, End::timedOut) << bytes;
    }
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.deliveries.empty());
}

TEST(HookListener, ClosesAnOversizedIncompleteRequest) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    LoopbackClient client(port);
    client.send("POST /hook HTTP/1.1\r\nX-Long: ");
    const std::string chunk(64 * 1024, 'a');
    bool accepted = true;
    std::size_t sent = 0;
    for (int i = 0; i < 64 && accepted; ++i) {  // up to 4 MiB; the listener gives up after 1 MiB
        accepted = client.send(chunk);
        if (accepted) sent += chunk.size();
    }
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.bytes, "");
    EXPECT_NE(reply.end, End::timedOut);
    // With a limit of 1 MiB and chunks of 64 KiB the bound is 960 KiB, so at least 16 chunks must
    // have been accepted. This shows that the size closed the connection and not some earlier
    // refusal.
    EXPECT_GT(sent, HookListener::bufferLimit - chunk.size());

    // The same amount as one complete request (a body under the limit) is answered.
    const std::string body = "{\"x\":\"" + std::string(900 * 1024, 'b') + "\"}";
    // The body has 900 × 1024 + 8 = 921,608 bytes, and its head still leaves it below 1 MiB, so
    // size alone is no reason to refuse it.
    EXPECT_EQ(roundTrip(port, post("/hook", body)).bytes, okAnswer);
}

TEST(HookListener, ClosesARequestThatStalls) {
    Owner owner;
    // The limit is cut to 200 ms so that the test need not wait for the default one.
    auto listener = owner.listener(LocalAPI::Origin::local, true, std::chrono::milliseconds(200));
    const auto port = started(*listener);

    LoopbackClient stalled(port);
    stalled.send("POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
    LoopbackClient silent(port);

    // A held permission connection is not a stalled request.
    LoopbackClient held(port);
    held.send(permissionPost());
    // Waiting for the delivery makes sure that the request is complete and held before the stall
    // limit could pass.
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));

    // A sender that keeps sending, if slowly, is not stalled either.
    LoopbackClient slow(port);
    const std::string request = post("/hook", R"({"hook_event_name":"Stop"})");
    // The request has 118 bytes, so the step is 14 and the loop sends nine pieces, the last one
    // short, leaving the final byte for later. With 40 ms after each piece that takes at least 360
    // ms, well over the 200 ms limit, while no single gap comes near it. The limit therefore has
    // to count from the latest bytes and not from the connection's start.
    for (std::size_t i = 0; i + 1 < request.size(); i += request.size() / 8) {
        slow.send(request.substr(i, std::min(request.size() / 8, request.size() - 1 - i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }

    auto reply = stalled.readToEnd();
    EXPECT_EQ(reply.bytes, "");
    EXPECT_NE(reply.end, End::timedOut);
    reply = silent.readToEnd();
    EXPECT_EQ(reply.bytes, "");
    EXPECT_NE(reply.end, End::timedOut);

    slow.send(request.substr(request.size() - 1));
    EXPECT_EQ(slow.readToEnd().bytes, okAnswer);

    // The pointer is fetched only now and last used before the loop is drained, because the slow
    // request's own delivery may still grow the vector.
    const auto* asked = owner.permission(0);
    ASSERT_TRUE(asked);
    listener->answer(asked->id, LocalAPI::unknownToken());
    EXPECT_EQ(held.readToEnd().bytes, LocalAPI::unknownToken().httpText());
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.abandoned.empty());
}

TEST(HookListener, AnswersAHeldPermissionRequestOnce) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    LoopbackClient client(port, 300);
    client.send(permissionPost("t0k"));
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    const auto* asked = owner.permission(0);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->token, "t0k");
    EXPECT_EQ(asked->tool, "Bash");
    EXPECT_EQ(asked->command, "ls");
    // The read time-out is the proof of holding: the delivery has been made, yet the sender has
    // neither an answer nor a closed connection.
    EXPECT_EQ(client.readToEnd().end, End::timedOut);  // held open

    const LocalAPI::Response allow{LocalAPI::Status::ok, PermissionHook::body(PermissionHook::Decision::allow())};
    // Any thread may answer.
    std::thread([&] { listener->answer(asked->id, allow); }).join();
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.bytes, allow.httpText());
    EXPECT_EQ(reply.end, End::closed);
    // An id is good for one answer. A second answer, or one for an id that was never held, has no
    // effect and raises no abandonment.
    listener->answer(asked->id, LocalAPI::unknownToken());  // already answered: ignored
    listener->answer("not-held", LocalAPI::unknownToken());
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.abandoned.empty());
    // Stopping reports requests that are still held, so the one answered above must not appear
    // now.
    listener->stop();
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.abandoned.empty());
    EXPECT_FALSE(owner.offMainThread);
}

TEST(HookListener, ReportsAHeldRequestWhoseSenderLeft) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    {
        // The client lives only inside this block, so leaving the block drops the connection while
        // the request is still held.
        LoopbackClient client(port);
        client.send(permissionPost());
        ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    }
    ASSERT_TRUE(runUntil([&] { return owner.abandoned.size() == 1; }));
    EXPECT_EQ(owner.abandoned.front(), owner.permission(0)->id);
    listener->answer(owner.permission(0)->id, LocalAPI::unknownToken());  // nothing left to answer
    // A held sender that sends more is still waiting, not gone.
    LoopbackClient chatty(port, 300);
    chatty.send(permissionPost());
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 2; }));
    // These bytes belong to no request. They must neither count as a departure nor spoil the
    // answer that is sent later on the same connection.
    chatty.send(std::string(5000, 'x'));
    EXPECT_EQ(chatty.readToEnd().end, End::timedOut);
    pirok::testing::drainEvents();
    EXPECT_EQ(owner.abandoned.size(), 1u);
    listener->answer(owner.permission(1)->id, LocalAPI::unknownToken());
    EXPECT_EQ(chatty.readToEnd().bytes, LocalAPI::unknownToken().httpText());
}

TEST(HookListener, StopAbandonsEveryHeldRequest) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    LoopbackClient first(port);
    LoopbackClient second(port);
    first.send(permissionPost());
    second.send(permissionPost());
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 2; }));
    listener->stop();
    EXPECT_EQ(listener->status(), Status::stopped());
    EXPECT_FALSE(listener->boundPort());
    for (auto* client : {&first, &second}) {
        auto reply = client->readToEnd();
        EXPECT_EQ(reply.bytes, "");
        EXPECT_NE(reply.end, End::timedOut);
    }
    ASSERT_TRUE(runUntil([&] { return owner.abandoned.size() == 2; }));
    // The two ids are compared as sets because the order in which held requests are given up is
    // not part of the rule.
    std::set<std::string> ids(owner.abandoned.begin(), owner.abandoned.end());
    EXPECT_EQ(ids, (std::set<std::string>{owner.permission(0)->id, owner.permission(1)->id}));
    ASSERT_TRUE(runUntil([&] { return !owner.statuses.empty() && owner.statuses.back() == Status::stopped(); }));
    listener->answer(owner.permission(0)->id, LocalAPI::unknownToken());
    pirok::testing::drainEvents();
    EXPECT_EQ(owner.abandoned.size(), 2u);
}

TEST(HookListener, WithoutAnAbandonmentActionHoldsNothing) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::local, /*holds=*/false);
    const auto port = started(*listener);
    auto reply = roundTrip(port, permissionPost());
    EXPECT_EQ(reply.bytes, noSuchEndpointAnswer);
    EXPECT_EQ(reply.end, End::closed);
    // The owner still gets the request even though its sender has been told that there is no such
    // endpoint, so a delivery does not by itself mean that someone is waiting for an answer.
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    EXPECT_TRUE(owner.permission(0));
}

TEST(HookListener, TunnelledListenersRefuseThePermissionRoute) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::tunneled, /*holds=*/false);
    const auto port = started(*listener);
    EXPECT_EQ(roundTrip(port, permissionPost()).bytes, noSuchEndpointAnswer);
    EXPECT_EQ(roundTrip(port, "GET /health HTTP/1.1\r\n\r\n").bytes, healthAnswer);
    // Hook payloads lose the task and process keys, whatever the headers say.
    EXPECT_EQ(roundTrip(port, post("/hook", R"({"hook_event_name":"Stop"})", "X-Pirok-Task: t\r\nX-Pirok-Pid: 99\r\n")).bytes,
              okAnswer);
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    // The first delivery is the hook, although the permission request was sent before it. The
    // refused route therefore delivered nothing, unlike a local listener that merely holds
    // nothing.
    ASSERT_TRUE(owner.hook(0));
    EXPECT_FALSE(owner.hook(0)->taskID);
    EXPECT_FALSE(owner.hook(0)->pid);
}

TEST(HookListener, APortInUseIsUnavailableWithTheSystemsReason) {
    Owner owner;
    auto first = owner.listener();
    const auto port = started(*first);

    Owner secondOwner;
    auto second = secondOwner.listener(LocalAPI::Origin::local, true, HookListener::defaultStallTimeout, port);
    second->start();
    const Status expected = Status::unavailable(port, "Address already in use (98)");
    EXPECT_EQ(second->status(), expected);
    EXPECT_EQ(second->status().text(), "port " + std::to_string(port) + " unavailable \u2014 Address already in use (98)");
    // An unavailable port counts as settled, so this does not have to use up its ten seconds.
    EXPECT_EQ(second->awaitSettled(10), expected);
    EXPECT_FALSE(second->boundPort());
    ASSERT_TRUE(runUntil([&] { return secondOwner.statuses.size() == 1; }));
    EXPECT_EQ(secondOwner.statuses.front(), expected);

    // The first instance keeps the port to itself.
    for (int i = 0; i < 5; ++i) {
        // Several connections are made because, on a port shared by two listeners, a single one
        // could reach the right listener by chance.
        EXPECT_EQ(roundTrip(port, "GET /health HTTP/1.1\r\n\r\n").bytes, healthAnswer);
    }
    second->stop();
    EXPECT_EQ(second->status(), Status::stopped());

    // A socket of another program on the port is refused the same way.
    first->stop();
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connections closed a moment ago can linger on the port in the TIME_WAIT state. The option
    // lets this plain socket bind in spite of them.
    const int one = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    Owner thirdOwner;
    auto third = thirdOwner.listener(LocalAPI::Origin::local, true, HookListener::defaultStallTimeout, port);
    third->start();
    EXPECT_EQ(third->status(), expected);
    ::close(other);
}

TEST(HookListener, KeepsServingAfterRunningOutOfDescriptors) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    int open = 0;
    // A closed descriptor makes fcntl return -1, so the sum counts the open ones among the first
    // 4096.
    for (int fd = 0; fd < 4096; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    rlimit tight = original;
    // The limit bounds descriptor numbers, so with no gaps below it 16 more can be opened. Forty
    // clients and their accepted connections would need up to 80.
    tight.rlim_cur = static_cast<rlim_t>(open + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    {
        // Clients and the connections the listener accepts share this process's descriptors,
        // so the listener's accept runs out while connections still wait in the queue.
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < 40; ++i) {
            auto client = std::make_unique<LoopbackClient>(port, 200);
            if (!client->connected()) break;
            clients.push_back(std::move(client));
        }
        // A failed expectation does not leave the function, so the original limit is restored
        // below in any case. The clients are closed at the end of this block, before that happens.
        EXPECT_GT(clients.size(), 0u);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    const auto reply = roundTrip(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.bytes, healthAnswer);
    EXPECT_EQ(listener->status(), Status::listening(port));
}

TEST(HookListener, AwaitSettledGivesUpWhenNothingStarted) {
    Owner owner;
    auto listener = owner.listener();
    // Nothing will settle a listener that was not started, so the wait ends after 50 ms with the
    // current status.
    EXPECT_EQ(listener->awaitSettled(0.05), Status::stopped());
    listener->stop();
    EXPECT_EQ(listener->status(), Status::stopped());
}

TEST(HookListener, ResolvesThePortFromTheEnvironment) {
    using Choice = HookListener::PortChoice;
    struct Case {
        std::optional<std::string> value;
        Choice choice;
    };
    // Each choice pairs the port to use with the text that was rejected, if there was one. An
    // empty value counts as unset and is not reported. One leading plus sign is allowed, while
    // spaces, trailing letters and a second sign are not. The value 65536 is one past the largest
    // port and must fall back to 48151 instead of wrapping round to 0.
    const Case cases[] = {
        {std::nullopt, {48151, std::nullopt}},
        {"", {48151, std::nullopt}},
        {"8080", {8080, std::nullopt}},
        {"+8080", {8080, std::nullopt}},
        {"65535", {65535, std::nullopt}},
        {"1", {1, std::nullopt}},
        {"0", {48151, "0"}},
        {"-1", {48151, "-1"}},
        {"70000", {48151, "70000"}},
        {"65536", {48151, "65536"}},
        {"99999999999999999999", {48151, "99999999999999999999"}},
        {"80a", {48151, "80a"}},
        {" 8080", {48151, " 8080"}},
        {"8080 ", {48151, "8080 "}},
        {"+", {48151, "+"}},
        {"++8080", {48151, "++8080"}},
    };
    for (const auto& c : cases) {
        Environment environment{{"HOME", "/nowhere"}};
        if (c.value) environment["PIROK_PORT"] = *c.value;
        EXPECT_EQ(HookListener::resolvePort(environment), c.choice) << c.value.value_or("(unset)");
    }
}

TEST(HookListener, StatusTexts) {
    EXPECT_EQ(Status::listening(48151).text(), "listening on 127.0.0.1:48151");
    EXPECT_EQ(Status::unavailable(80, "Permission denied (13)").text(), "port 80 unavailable \u2014 Permission denied (13)");
    EXPECT_EQ(Status::stopped().text(), "not started");
}
