/*
 * Drives a HookListener over real loopback connections and checks the bytes its clients get, what
 * its owner is told and in what order, and how it bears stalled, oversized and too many
 * connections. Owner builds the listener and records its callbacks, which arrive only while this
 * thread runs queued events; that is why tests wait with runUntil or drainEvents before they look
 * at the records. LoopbackClient and roundTrip play well-behaved peers, and Trickler runs crowds
 * of slow ones in another process. Helpers reading /proc measure the CPU time, memory and socket
 * queues that the load tests bound.
 */
#include "app/endpoint/HookListener.h"

#include "app/shell/HealthProbe.h"
#include "support/EventLoop.h"
#include "support/HeldPort.h"
#include "support/LoopbackClient.h"
#include "support/RunningProgram.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using namespace pirok;
using pirok::testing::LoopbackClient;
using pirok::testing::roundTrip;
using pirok::testing::runUntil;
using Status = HookListener::Status;
using End = LoopbackClient::End;
using namespace std::chrono_literals;

namespace {

// Compared byte for byte with what arrives, so the length belongs to the expectation: the JSON is
// 58 bytes, and a change to its text has to change Content-Length too.
const std::string noSuchEndpointAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 58\r\nConnection: close\r\n\r\n"
    R"({"error":{"code":"notFound","message":"no such endpoint"}})";
const std::string healthAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
    R"({"ok":true})";
const std::string okAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

// `headers` must be whole lines, each ending in "\r\n", because Content-Length is appended
// straight after them. The length is taken from the body, so the result is a complete request:
// post("/hook", "{}") ends in "Content-Length: 2\r\n\r\n{}".
std::string post(const std::string& path, const std::string& body, const std::string& headers = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The token travels in a header and not in the JSON; the test of a held request reads it back from
// the delivery.
std::string permissionPost(const std::string& token = "tok") {
    return post("/permission",
                R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls"}})",
                "X-Pirok-Permission: " + token + "\r\n");
}

// What a listener handed to its owner, and on which thread.
struct Owner {
    // Filled by callbacks without a lock, which is sound only while they all run on the thread the
    // test reads from; check() records a breach of that.
    std::vector<LocalAPI::Delivery> deliveries;
    std::vector<std::string> abandoned;
    std::vector<std::size_t> deliveredBeforeAbandoned;  // at each abandonment, the deliveries so far
    std::vector<Status> statuses;
    // Set once and never cleared, so a single callback on the wrong thread shows at the end of a
    // test.
    bool offMainThread = false;

    // Only notes the breach instead of failing at once, since the callback may then be running on
    // a thread other than the test's own.
    void check() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
    }
    // The callbacks capture `this`, so an Owner must stay at its address and outlive the listener.
    // The tests declare the Owner first, which destroys it last. Port 0 lets the system choose a
    // free port.
    std::unique_ptr<HookListener> listener(LocalAPI::Origin origin = LocalAPI::Origin::local, bool holds = true,
                                           HookListener::Limits limits = {}, std::uint16_t port = 0) {
        // Left empty when `holds` is false. The listener then has nobody to tell of an abandoned
        // request, and answers a permission request at once instead of keeping it open.
        HookListener::AbandonAction onAbandoned;
        if (holds) {
            onAbandoned = [this](const std::string& id) {
                check();
                abandoned.push_back(id);
                // Notes how far the deliveries had got, so that a test can prove the order of two
                // separate callbacks.
                deliveredBeforeAbandoned.push_back(deliveries.size());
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
            limits);
    }
    // Null when there is no such delivery or when it is of the other kind, so callers assert on
    // the pointer before using it. It points into `deliveries`, and a later delivery can move the
    // elements: use it before running events again.
    const HookEvent* hook(std::size_t i) const {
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

// Returns 0 when no port was bound, after recording a failure that does not end the test. The
// requests that follow then fail too, instead of reading an empty optional.
std::uint16_t started(HookListener& listener) {
    listener.start();
    const auto port = listener.boundPort();
    EXPECT_TRUE(port);
    return port.value_or(0);
}

const std::string healthRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Whether the peer has closed the connection (without sending anything), waiting at most `ms`.
bool closedByPeer(int fd, int ms) {
    // POLLRDHUP also wakes the poll when the peer has only shut down its sending side, so a close
    // is noticed without waiting out `ms`.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // Neither silence until the limit nor a failed poll counts as closed.
    if (::poll(&p, 1, ms) <= 0) return false;
    char byte = 0;
    // Peeking leaves any waiting byte in place for a later readToEnd(). A result of 0 is the end
    // of the stream and a negative one an error such as a reset; 1 means the peer sent something,
    // which is not a bare close.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// The slow senders of pirok_trickler, in a process of their own; see tests/tools/Trickler.cpp.
struct Trickler {
    // A separate process keeps the senders' sockets and buffers out of the descriptor and memory
    // figures taken from this one.
    pirok::testing::RunningProgram program;
    explicit Trickler(std::uint16_t port, std::size_t count, const std::vector<std::string>& options)
        : program(PIROK_TRICKLER, arguments(port, count, options), {}) {}
    static std::vector<std::string> arguments(std::uint16_t port, std::size_t count, std::vector<std::string> options) {
        // The program's name goes first because it becomes argv[0]. Port 5000, count 40 and
        // {"--silent"} give "pirok_trickler 5000 40 --silent". `options` is the function's own
        // copy, so the caller's list stays as it was.
        options.insert(options.begin(), {"pirok_trickler", std::to_string(port), std::to_string(count)});
        return options;
    }
    // The number after `word` on the next line that starts with it. The limits are generous: on
    // a busy machine hundreds of connections with their heads may take a while.
    std::optional<std::size_t> next(const std::string& word, std::chrono::milliseconds limit = 120s) {
        // Takes exactly one line. If it starts with another word it is used up all the same and
        // the result is empty, so calls have to follow the order in which the program prints.
        const auto line = program.nextLine(limit);
        if (!line || !line->starts_with(word + " ")) return std::nullopt;
        return std::stoul(line->substr(word.size() + 1));
    }
    // The final line: connections still open, and those the peer closed.
    std::pair<std::size_t, std::size_t> end() {
        const auto line = program.nextLine(120s);
        // Both stay 0 if the line is missing or has another form, so callers still get defined
        // numbers beside the recorded failure.
        std::size_t open = 0, closed = 0;
        if (line) std::sscanf(line->c_str(), "open %zu closed %zu", &open, &closed);
        EXPECT_TRUE(line && line->starts_with("open ")) << line.value_or("(no line)");
        return {open, closed};
    }
};

// Whether every byte sent over the established connections to the port has been read by its
// listener: nothing waits in the receive queue of a connection the listener accepted, nor in
// the send queue of a connection to it (both ends are on this machine's loopback).
bool everyByteTaken(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;  // 01: ESTABLISHED
        // An address reads like "0100007F:1F90", with the port in hexadecimal after the colon:
        // 1F90 is 8080.
        const auto portOf = [](const std::string& address) {
            return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        // The two queue lengths share one field, also in hexadecimal: "00000000:0000001A" means
        // nothing left to send and 26 bytes received but not yet read.
        const auto sending = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
        const auto receiving = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        // Each loopback connection has two rows in the table. In the listener's row the port is
        // the local one and unread bytes count; in the client's row it is the remote one and
        // unsent bytes count.
        if (portOf(local) == port && receiving != 0) return false;
        if (portOf(remote) == port && sending != 0) return false;
    }
    return true;
}

// The descriptor limit of this process, lowered for one test and put back after it.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        // Only the soft limit changes. Lowering the hard one could not be undone by an
        // unprivileged process, and the destructor would then fail to restore it.
        rlimit lowered = original_;
        // A soft limit above the hard one is rejected by setrlimit, so the request is capped:
        // asking for 1024 under a hard limit of 512 gives 512.
        lowered.rlim_cur = std::min(soft, original_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &original_); }

private:
    rlimit original_{};
};

int openDescriptors() {
    int open = 0;
    // F_GETFD has no side effect and fails for a number that is not open, so each success counts
    // as one descriptor. Numbers from 65536 up are not looked at.
    for (int fd = 0; fd < 65536; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    return open;
}

// The threads of this process with the given name.
std::set<int> threadsNamed(const std::string& name) {
    std::set<int> found;
    DIR* tasks = ::opendir("/proc/self/task");
    // With a null `tasks` the loop ends at once and the result is an empty set.
    while (const dirent* entry = tasks ? ::readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        // A thread may end between the listing and this read; its file then fails to open or to
        // give a line, and the thread is passed over.
        if (std::getline(comm, line) && line == name) found.insert(std::stoi(entry->d_name));
    }
    if (tasks) ::closedir(tasks);
    return found;
}

// The listener's thread, found as the thread of its name that starting it made.
int startedListenerThread(HookListener& listener) {
    // Linux keeps at most 15 characters of a thread's name, so the label is cut the same way
    // before it is compared.
    const std::string name(HookListener::queueLabel.substr(0, 15));
    // Listeners of other tests or other objects may have threads of the same name, so the new one
    // is found as the difference between the lists before and after start(). Looking only
    // afterwards could pick the wrong thread.
    const auto before = threadsNamed(name);
    listener.start();
    for (const int tid : threadsNamed(name)) {
        if (!before.contains(tid)) return tid;
    }
    ADD_FAILURE() << "no new thread named " << name;
    return -1;
}

// The CPU time a thread has used so far, in seconds, read from its stat file opened beforehand
// (so that reading it needs no new descriptor).
double cpuSeconds(int statFd) {
    char text[1024];
    // Reading at offset 0 each time makes the kernel produce fresh figures and needs no seek. One
    // byte of the buffer is kept for the terminator.
    const auto n = ::pread(statFd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    // The fields after the name, split on spaces in the buffer itself.
    const char* p = std::strrchr(text, ')');
    double ticks = 0;
    // Each turn skips to the next space and then past it, so `p` stands at the start of field `i`;
    // the first turn reaches field 3, the state. A line that ends early leaves the loop with what
    // was summed so far.
    for (int i = 3; p && i <= 15; ++i) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
        if (!*p) break;
        if (i == 14 || i == 15) ticks += std::strtod(p, nullptr);  // utime, stime
    }
    // The kernel counts in clock ticks. At 100 ticks per second, 12 of user and 3 of system time
    // make 0.15 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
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
    // A wait of 0 is enough here, because start() has already settled the status by the time it
    // returns.
    EXPECT_EQ(listener->awaitSettled(0), Status::listening(port));

    auto reply = roundTrip(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(reply.bytes, healthAnswer);
    EXPECT_EQ(reply.end, End::closed);

    listener->stop();
    EXPECT_EQ(listener->status(), Status::stopped());
    EXPECT_FALSE(LoopbackClient(port).connected());
    // status() changed within start() and stop(), but the owner's callbacks are queued for this
    // thread and arrive only as runUntil processes events.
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
    // The short read limit makes the first readToEnd() below give up soon, which is how "no answer
    // yet" is observed.
    LoopbackClient client(port, 300);
    // One byte per send makes the listener meet the request in many pieces, with line ends, the
    // header block and the body split at different places.
    for (std::size_t i = 0; i + 1 < request.size(); ++i) ASSERT_TRUE(client.send(request.substr(i, 1)));
    // Everything but the last byte: no answer yet.
    EXPECT_EQ(client.readToEnd().end, End::timedOut);
    // The bytes after the body belong to no request: they must change neither the one answer nor
    // the number of deliveries.
    ASSERT_TRUE(client.send(request.substr(request.size() - 1) + "GET /ignored HTTP/1.1\r\n\r\n"));
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.bytes, okAnswer);
    EXPECT_EQ(reply.end, End::closed);
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    ASSERT_TRUE(owner.hook(0));
    EXPECT_EQ(owner.hook(0)->name, "Stop");
    EXPECT_EQ(owner.hook(0)->sessionID, "s1");
    // The expected delivery has already come; this gives a mistaken second one the chance to
    // arrive before the count is checked.
    pirok::testing::drainEvents();
    EXPECT_EQ(owner.deliveries.size(), 1u);
    EXPECT_FALSE(owner.offMainThread);
}

TEST(HookListener, RefusalsAreAnswersAndDeliverNothing) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    EXPECT_EQ(roundTrip(port, post("/hook", "[]")).bytes,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 69\r\n"
              "Connection: close\r\n\r\n"
              R"({"error":{"code":"badRequest","message":"a JSON object is expected"}})");
    EXPECT_EQ(roundTrip(port, post("/nowhere", "{}")).bytes, noSuchEndpointAnswer);
    // The body is acceptable here, so the Origin header alone brings the refusal, and even its
    // value "null" counts.
    const auto browser = roundTrip(port, post("/hook", "{}", "Origin: null\r\n")).bytes;
    EXPECT_TRUE(browser.starts_with("HTTP/1.1 403 Forbidden\r\n")) << browser;
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.deliveries.empty());
}

TEST(HookListener, IncompleteRequestsGetNoAnswer) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    const std::string partial[] = {
        "POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\":",  // body cut short
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1",                    // head cut short
        "POST\r\n\r\n{}",                                            // request line without a target
        "",
    };
    for (const auto& bytes : partial) {
        LoopbackClient client(port);
        client.send(bytes);
        client.finishSending();
        auto reply = client.readToEnd();
        EXPECT_EQ(reply.bytes, "") << bytes;
        // Only a timeout is wrong. The exact ending is left open, because a socket closed with
        // input still unread can reach the peer as a reset rather than an orderly end.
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
    // The header line is never finished, so the listener can find no end of the head and has to
    // give up on size alone.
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
    // Only a lower bound can be checked, since socket buffers take in bytes the listener has not
    // read. With a limit of 1 MiB and chunks of 64 KiB, more than 983 040 bytes means that at
    // least 16 chunks went out.
    EXPECT_GT(sent, HookListener::bufferLimit - chunk.size());

    // One mebibyte is the limit for a whole request: a complete one of exactly 1 048 576 bytes
    // is answered, one of 1.25 MiB never completes within it.
    const auto sized = [](std::size_t total) {
        auto request = [](std::size_t body) {
            // The JSON around the filling takes 8 bytes, {"x":" and "}, so the body is exactly
            // `body` bytes long.
            return post("/hook", R"({"x":")" + std::string(body - 8, 'b') + R"("})");
        };
        // The first guess measures a head whose Content-Length is the single digit 0, while the
        // real length has seven. For 1 048 576 the guess is 1 048 485, which gives a request 6
        // bytes too long; the loop takes 6 off and ends at 1 048 479.
        std::size_t body = total - post("/hook", "").size();
        while (request(body).size() > total) --body;
        return request(body);
    };
    ASSERT_EQ(sized(1'048'576).size(), 1'048'576u);
    EXPECT_EQ(roundTrip(port, sized(1'048'576)).bytes, okAnswer);
    const auto tooLarge = roundTrip(port, sized(1'310'720));
    EXPECT_EQ(tooLarge.bytes, "");
    EXPECT_NE(tooLarge.end, End::timedOut);
}

TEST(HookListener, ClosesARequestThatStalls) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::local, true, {.stallTimeout = std::chrono::milliseconds(200)});
    const auto port = started(*listener);

    LoopbackClient stalled(port);
    stalled.send("POST /hook HTTP/1.1\r\nContent-Length: 10\r\n\r\n{");
    // Sends nothing at all, so the timeout must also cover a connection whose request has not
    // begun.
    LoopbackClient silent(port);

    // A held permission connection is not a stalled request.
    LoopbackClient held(port);
    held.send(permissionPost());
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));

    // A sender that keeps sending, if slowly, is not stalled either.
    LoopbackClient slow(port);
    const std::string request = post("/hook", R"({"hook_event_name":"Stop"})");
    // The request is 118 bytes, so steps of 14 give nine pieces, the last cut to 5 bytes so that
    // one byte stays back. The pauses add up to 360 ms, past the 200 ms timeout, though each gap
    // is only about 40 ms: the timeout has to count from the latest bytes.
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

    const auto* asked = owner.permission(0);
    ASSERT_TRUE(asked);
    // Answering now, well after the timeout, shows that the held connection was left alone all
    // that while.
    listener->answer(asked->id, LocalAPI::unknownToken());
    EXPECT_EQ(held.readToEnd().bytes, LocalAPI::unknownToken().httpText());
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.abandoned.empty());
}

TEST(HookListener, AnswersAHeldPermissionRequestOnce) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    // The short limit serves the check that the request is held: the read has to time out with no
    // answer and no close.
    LoopbackClient client(port, 300);
    client.send(permissionPost("t0k"));
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    const auto* asked = owner.permission(0);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->token, "t0k");
    EXPECT_EQ(asked->tool, "Bash");
    EXPECT_EQ(asked->command, "ls");
    EXPECT_EQ(client.readToEnd().end, End::timedOut);  // held open

    const LocalAPI::Response allow{LocalAPI::Status::ok, PermissionHook::body(PermissionHook::Decision::allow())};
    // Any thread may answer.
    std::thread([&] { listener->answer(asked->id, allow); }).join();
    auto reply = client.readToEnd();
    EXPECT_EQ(reply.bytes, allow.httpText());
    EXPECT_EQ(reply.end, End::closed);
    listener->answer(asked->id, LocalAPI::unknownToken());  // already answered: ignored
    listener->answer("not-held", LocalAPI::unknownToken());
    pirok::testing::drainEvents();
    EXPECT_TRUE(owner.abandoned.empty());
    // The request was answered, so stop() has nothing held to abandon and the list must stay
    // empty.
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
    chatty.send(std::string(5000, 'x'));
    EXPECT_EQ(chatty.readToEnd().end, End::timedOut);
    pirok::testing::drainEvents();
    EXPECT_EQ(owner.abandoned.size(), 1u);
    listener->answer(owner.permission(1)->id, LocalAPI::unknownToken());
    EXPECT_EQ(chatty.readToEnd().bytes, LocalAPI::unknownToken().httpText());
}

TEST(HookListener, StopAbandonsEveryHeldRequest) {
    // Also when the listener goes away right after stopping.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed after stop()" : "stop()");
        Owner owner;
        auto listener = owner.listener();
        const auto port = started(*listener);
        LoopbackClient first(port);
        LoopbackClient second(port);
        first.send(permissionPost());
        second.send(permissionPost());
        ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 2; }));
        listener->stop();
        if (destroyed) {
            listener.reset();
        } else {
            EXPECT_EQ(listener->status(), Status::stopped());
            EXPECT_FALSE(listener->boundPort());
        }
        for (auto* client : {&first, &second}) {
            // Abandoned senders get a closed connection and no answer; without the close they
            // would wait until their own limit.
            auto reply = client->readToEnd();
            EXPECT_EQ(reply.bytes, "");
            EXPECT_NE(reply.end, End::timedOut);
        }
        ASSERT_TRUE(runUntil([&] { return owner.abandoned.size() == 2; }));
        // Compared as a set, because nothing fixes which of the two connections is abandoned
        // first.
        std::set<std::string> ids(owner.abandoned.begin(), owner.abandoned.end());
        EXPECT_EQ(ids, (std::set<std::string>{owner.permission(0)->id, owner.permission(1)->id}));
        EXPECT_FALSE(owner.offMainThread);
        // From here on the listener is used again, and in this round the pointer is empty.
        if (destroyed) continue;
        // The abandonments and the status are separate callbacks, so the last status is waited for
        // on its own.
        ASSERT_TRUE(runUntil([&] { return !owner.statuses.empty() && owner.statuses.back() == Status::stopped(); }));
        // Both ids have left the listener's books, so a late answer must bring no further report.
        listener->answer(owner.permission(0)->id, LocalAPI::unknownToken());
        pirok::testing::drainEvents();
        EXPECT_EQ(owner.abandoned.size(), 2u);
    }
}

// A listener whose owner's thread has taken a first delivery (from then on its event loop takes
// what waits as it wakes), with `count` hooks of sessions "s1".."s<count>" answered and waiting.
struct Waiting {
    // Declared before `listener` so that it is destroyed after it; the callbacks point into this
    // member. For the same reason a Waiting must not be moved.
    Owner owner;
    std::unique_ptr<HookListener> listener;
    std::uint16_t port = 0;

    // A latency of an hour means that hooks alone never cause a wake during a test, while 1 ms
    // makes them cause one almost at once. The first hook, "s0", is taken through the event loop,
    // so `deliveries` already holds one entry when the constructor ends.
    Waiting(int count, std::chrono::milliseconds latency) {
        HookListener::Limits limits;
        limits.deliveryLatency = latency;
        listener = owner.listener(LocalAPI::Origin::local, true, limits);
        port = started(*listener);
        EXPECT_EQ(roundTrip(port, post("/hook", R"({"hook_event_name":"Stop","session_id":"s0"})")).bytes, okAnswer);
        EXPECT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
        postHooks(1, count);
    }
    // Hooks of sessions "s<from>".."s<to>", answered; a health request answered after them shows
    // that the loop has handed every one over.
    void postHooks(int from, int to) {
        for (int i = from; i <= to; ++i) {
            const auto body = R"({"hook_event_name":"PreToolUse","session_id":"s)" + std::to_string(i) + R"("})";
            EXPECT_EQ(roundTrip(port, post("/hook", body)).bytes, okAnswer);
        }
        EXPECT_EQ(roundTrip(port, healthRequest).bytes, healthAnswer);
    }
    // Runs only the calls queued for the listener, never the event loop, until `condition` holds.
    bool calledUntil(const std::function<bool()>& condition) {
        // At most 30 000 turns with a sleep of at least 1 ms, so a condition that never holds
        // gives up after 30 s or a little more instead of hanging.
        for (int i = 0; i < 30'000 && !condition(); ++i) {
            // Limited to queued calls addressed to the listener, this shows whether the listener
            // itself asked for a wake. Running the whole loop would deliver the waiting hooks
            // anyway and hide the difference.
            QCoreApplication::sendPostedEvents(listener.get(), QEvent::MetaCall);
            if (!condition()) std::this_thread::sleep_for(1ms);
        }
        return condition();
    }
    std::vector<std::string> sessions() const {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < owner.deliveries.size(); ++i) {
            // A delivery that is no hook is listed as "permission", and a hook without a session
            // id as "?", so one comparison checks kinds and order together.
            ids.push_back(owner.hook(i) ? owner.hook(i)->sessionID.value_or("?") : "permission");
        }
        return ids;
    }
    static std::vector<std::string> expected(int count) {
        std::vector<std::string> ids;
        // Runs to `count` inclusive, since "s0" came from the constructor: expected(3) is s0, s1,
        // s2, s3.
        for (int i = 0; i <= count; ++i) ids.push_back("s" + std::to_string(i));
        return ids;
    }
};

TEST(HookListener, HooksWaitForTheMainThreadsOwnWakeAndArriveTogetherInOrder) {
    Waiting w(30, std::chrono::hours(1));
    // Nothing asked the main thread to wake for them.
    QCoreApplication::sendPostedEvents(w.listener.get(), QEvent::MetaCall);
    EXPECT_EQ(w.owner.deliveries.size(), 1u);
    // Its event loop's next turn takes them all, in the order they came.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.sessions(), Waiting::expected(30));
    EXPECT_FALSE(w.owner.offMainThread);
}

TEST(HookListener, HooksThatWaitedTooLongWakeTheMainThread) {
    Waiting w(3, 1ms);
    // Four are s0 and the three hooks that waited.
    ASSERT_TRUE(w.calledUntil([&] { return w.owner.deliveries.size() == 4; }));
    EXPECT_EQ(w.sessions(), Waiting::expected(3));
}

TEST(HookListener, APermissionRequestWakesTheMainThreadAtOnceAfterTheHooksBeforeIt) {
    Waiting w(5, std::chrono::hours(1));
    LoopbackClient asking(w.port, 300);
    asking.send(permissionPost());
    // Seven are s0, the five hooks and the request, which therefore has index 6. With a latency of
    // an hour only the request can have caused the wake, and the hooks before it come along in
    // their order.
    ASSERT_TRUE(w.calledUntil([&] { return w.owner.deliveries.size() == 7; }));
    auto order = Waiting::expected(5);
    order.push_back("permission");
    EXPECT_EQ(w.sessions(), order);
    EXPECT_EQ(asking.readToEnd().end, End::timedOut);  // held, and heard
    w.listener->answer(w.owner.permission(6)->id, LocalAPI::unknownToken());
    EXPECT_EQ(asking.readToEnd().bytes, LocalAPI::unknownToken().httpText());
}

TEST(HookListener, HooksArriveAsTheEventLoopGoesToSleep) {
    Waiting w(3, std::chrono::hours(1));
    QEventLoop loop;
    // The zero timer ends the loop as soon as it gets to run, so the hooks must be taken within
    // that brief turn.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(w.sessions(), Waiting::expected(3));
}

// A held request that stop() abandons is reported after the hooks that came before the stop.
TEST(HookListener, StopReportsItsAbandonmentsAfterTheHooksThatWaited) {
    Waiting w(0, std::chrono::hours(1));
    LoopbackClient asking(w.port, 300);
    asking.send(permissionPost());
    ASSERT_TRUE(w.calledUntil([&] { return w.owner.deliveries.size() == 2; }));
    // These two stay waiting under the hour's latency, so stop() meets them undelivered.
    w.postHooks(1, 2);
    w.listener->stop();
    ASSERT_TRUE(w.calledUntil([&] {
        // With a null receiver Qt runs the queued calls of every object in this thread, so a
        // report not addressed to the listener is run as well.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        return !w.owner.abandoned.empty();
    }));
    // One abandonment, made when four deliveries had been taken: s0, the permission request, s1
    // and s2.
    EXPECT_EQ(w.owner.deliveredBeforeAbandoned, std::vector<std::size_t>{4});
    EXPECT_EQ(w.sessions(), (std::vector<std::string>{"s0", "permission", "s1", "s2"}));
}

TEST(HookListener, WithoutAnAbandonmentActionHoldsNothing) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::local, /*holds=*/false);
    const auto port = started(*listener);
    auto reply = roundTrip(port, permissionPost());
    EXPECT_EQ(reply.bytes, noSuchEndpointAnswer);
    EXPECT_EQ(reply.end, End::closed);
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    // The sender was refused, yet the owner still hears of the request: not holding it is not the
    // same as dropping it.
    EXPECT_TRUE(owner.permission(0));
}

TEST(HookListener, TunnelledListenersRefuseThePermissionRoute) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::tunneled, /*holds=*/false);
    const auto port = started(*listener);
    EXPECT_EQ(roundTrip(port, permissionPost()).bytes, noSuchEndpointAnswer);
    EXPECT_EQ(roundTrip(port, "GET /health HTTP/1.1\r\n\r\n").bytes, healthAnswer);
    // Hook payloads lose the task and process keys, whatever the headers say.
    EXPECT_EQ(
        roundTrip(port, post("/hook", R"({"hook_event_name":"Stop"})", "X-Pirok-Task: t\r\nX-Pirok-Pid: 99\r\n")).bytes,
        okAnswer);
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    // This also shows that the refused permission request was not delivered, unlike on a local
    // listener: as the first entry it would make hook(0) null.
    ASSERT_TRUE(owner.hook(0));
    EXPECT_FALSE(owner.hook(0)->taskID);
    EXPECT_FALSE(owner.hook(0)->pid);
}

TEST(HookListener, APortInUseIsUnavailableWithTheSystemsReason) {
    Owner owner;
    auto first = owner.listener();
    const auto port = started(*first);

    Owner secondOwner;
    // The quick retry applies to this listener only and lets the test see many attempts in a short
    // time.
    auto second = secondOwner.listener(LocalAPI::Origin::local, true, {.bindRetry = 20ms}, port);
    second->start();
    // 98 is Linux's number for an address in use; the text and the number must both match.
    const Status expected = Status::unavailable(port, "Address already in use (98)");
    EXPECT_EQ(second->status(), expected);
    EXPECT_EQ(second->status().text(),
              "port " + std::to_string(port) + " unavailable \u2014 Address already in use (98)");
    EXPECT_EQ(second->awaitSettled(10), expected);
    EXPECT_FALSE(second->boundPort());
    ASSERT_TRUE(runUntil([&] { return secondOwner.statuses.size() == 1; }));
    EXPECT_EQ(secondOwner.statuses.front(), expected);

    // The first instance keeps the port while it listens; the second, trying again meanwhile,
    // says so once and takes the port within a retry of the first letting it go.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(roundTrip(port, "GET /health HTTP/1.1\r\n\r\n").bytes, healthAnswer);
    }
    // At 20 ms a try, 200 ms leaves room for up to about ten attempts, and the list of statuses
    // must still hold a single entry.
    pirok::testing::drainEvents(200);  // several retries meanwhile
    EXPECT_EQ(secondOwner.statuses, std::vector<Status>{expected});
    first->stop();
    ASSERT_TRUE(runUntil([&] { return second->boundPort() == port; }));
    EXPECT_EQ(roundTrip(port, post("/hook", R"({"hook_event_name":"Stop","session_id":"after"})")).bytes, okAnswer);
    ASSERT_TRUE(runUntil([&] { return secondOwner.deliveries.size() == 1; }));
    // Only the second owner may hear of the hook: once the first has stopped, the port belongs
    // wholly to the second.
    EXPECT_TRUE(owner.deliveries.empty());
    ASSERT_TRUE(runUntil([&] { return secondOwner.statuses.size() == 2; }));
    EXPECT_EQ(secondOwner.statuses, (std::vector<Status>{expected, Status::listening(port)}));
    second->stop();
    EXPECT_EQ(second->status(), Status::stopped());

    // A socket of another program on the port is refused the same way.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    Owner thirdOwner;
    // Runs with the usual retry interval, because only the status right after start() matters
    // here.
    auto third = thirdOwner.listener(LocalAPI::Origin::local, true, HookListener::Limits{}, port);
    third->start();
    EXPECT_EQ(third->status(), expected);
    ::close(other);
}

TEST(HookListener, TakesAPortAConnectionHeldOnceItIsFree) {
    pirok::testing::HeldPort held;
    const auto port = held.port();
    // First confirms the setup: the port is blocked though nobody listens on it, which is a
    // different case from the occupied port of the test before.
    EXPECT_EQ(HealthProbe::probe(port, 1), "held by a connection, nothing listening");

    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::local, true, {.bindRetry = 20ms}, port);
    listener->start();
    const Status unavailable = Status::unavailable(port, "Address already in use (98)");
    EXPECT_EQ(listener->status(), unavailable);
    EXPECT_EQ(listener->awaitSettled(0), unavailable);
    EXPECT_FALSE(listener->boundPort());
    // Tried again and again meanwhile, it stays unavailable and says so once.
    pirok::testing::drainEvents(200);
    EXPECT_EQ(listener->status(), unavailable);
    EXPECT_EQ(owner.statuses, std::vector<Status>{unavailable});

    held.release();
    // Given a long limit because the port has to become free in the kernel before the next retry
    // can take it.
    ASSERT_TRUE(runUntil([&] { return listener->boundPort() == port; }, 30000));
    EXPECT_EQ(roundTrip(port, healthRequest).bytes, healthAnswer);
    ASSERT_TRUE(runUntil([&] { return owner.statuses.size() == 2; }));
    EXPECT_EQ(owner.statuses, (std::vector<Status>{unavailable, Status::listening(port)}));

    // A listener of another program that takes the port meanwhile is waited out the same way.
    {
        pirok::testing::HeldPort taken;
        Owner secondOwner;
        auto second = secondOwner.listener(LocalAPI::Origin::local, true, {.bindRetry = 20ms}, taken.port());
        second->start();
        const Status busy = Status::unavailable(taken.port(), "Address already in use (98)");
        EXPECT_EQ(second->status(), busy);
        taken.release();
        const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(taken.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The listener's 20 ms retry and this bind race for the same port once it is released. If
        // the listener wins, the case cannot be set up, and the test is skipped rather than
        // failed, together with the part after it.
        if (::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(other, 4) != 0) {
            ::close(other);
            GTEST_SKIP() << "the listener took the port before the other one could";
        }
        // Several retries meet the other listener: the status stays, and is told once.
        pirok::testing::drainEvents(200);
        EXPECT_EQ(second->status(), busy);
        ::close(other);
        ASSERT_TRUE(runUntil([&] { return second->boundPort() == taken.port(); }));
        EXPECT_EQ(roundTrip(taken.port(), healthRequest).bytes, healthAnswer);
        ASSERT_TRUE(runUntil([&] { return secondOwner.statuses.size() == 2; }));
        EXPECT_EQ(secondOwner.statuses, (std::vector<Status>{busy, Status::listening(taken.port())}));
    }

    // Stopped while it waits, it tries no more.
    pirok::testing::HeldPort again;
    Owner laterOwner;
    auto later = laterOwner.listener(LocalAPI::Origin::local, true, {.bindRetry = 20ms}, again.port());
    later->start();
    later->stop();
    again.release();
    // Five retry intervals pass with the port free, so a retry that outlived stop() would have
    // taken it by now.
    pirok::testing::drainEvents(100);
    EXPECT_EQ(later->status(), Status::stopped());
    EXPECT_EQ(HealthProbe::probe(again.port(), 1), "free \u2014 nothing is listening");
}

TEST(HookListener, StopLetsTheRequestsBeingReadFinish) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    const std::string request = post("/hook", R"({"hook_event_name":"Stop","session_id":"last"})");
    LoopbackClient late(port);
    LoopbackClient later(port);
    // 20 bytes are "POST /hook HTTP/1.1" and the "\r", so both requests are cut in the middle of
    // their first line end.
    ASSERT_TRUE(late.send(request.substr(0, 20)));
    ASSERT_TRUE(later.send(request.substr(0, 20)));
    // Sent after the two beginnings and answered after them; without it stop() might come before
    // the listener had met those connections at all.
    ASSERT_EQ(roundTrip(port, healthRequest).bytes, healthAnswer);  // both are being read by now

    listener->stop();
    // Stopping closes the door to new connections only; the two already open go on below.
    EXPECT_FALSE(LoopbackClient(port).connected());
    ASSERT_TRUE(late.send(request.substr(20)));
    EXPECT_EQ(late.readToEnd().bytes, okAnswer);
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));
    // The delivery reaches the owner although the listener has stopped, because its object still
    // exists.
    EXPECT_EQ(owner.hook(0)->sessionID, "last");

    // Once the listener is gone the answer still comes; the delivery has nobody to go to.
    listener.reset();
    // The reading goes on without the HookListener object, so whatever serves this connection must
    // not depend on it. The count below stays at 1, for the callbacks went with the object.
    ASSERT_TRUE(later.send(request.substr(20)));
    EXPECT_EQ(later.readToEnd().bytes, okAnswer);
    pirok::testing::drainEvents();
    EXPECT_EQ(owner.deliveries.size(), 1u);
}

TEST(HookListener, ClosesARequestStillIncompleteAtItsDeadline) {
    Owner owner;
    // With a stall timeout of 10 s and a deadline of 300 ms, an early close can only come from the
    // deadline.
    auto listener = owner.listener(LocalAPI::Origin::local, true, {.stallTimeout = 10s, .requestDeadline = 300ms});
    const auto port = started(*listener);
    // A sender that never stalls, one byte every 30 ms, is cut off all the same.
    LoopbackClient trickling(port);
    const std::string head = "POST /hook HTTP/1.1\r\nX-Slow: ";
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(trickling.send(head));
    bool closed = false;
    // The 5 s only end the loop if the close never comes; the check after it then fails.
    while (!closed && std::chrono::steady_clock::now() - first < 5s) {
        trickling.send("a");
        // Doubles as the pause between bytes: it waits 30 ms for a close before the next one is
        // sent.
        closed = closedByPeer(trickling.fd(), 30);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - first, 300ms);
    EXPECT_EQ(trickling.readToEnd().bytes, "");

    // The deadline is the request's own: a later one, begun after the first one's deadline had
    // passed, gets its full time.
    LoopbackClient slow(port);
    const std::string request = post("/hook", R"({"hook_event_name":"Stop"})");
    ASSERT_TRUE(slow.send(request.substr(0, 10)));
    ASSERT_TRUE(slow.send(request.substr(10)));
    EXPECT_EQ(slow.readToEnd().bytes, okAnswer);
}

TEST(HookListener, ClosesTheOldestIncompleteConnectionsOverTheCap) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::local, true, {.readingConnections = 4});
    const auto port = started(*listener);
    LoopbackClient held(port);
    held.send(permissionPost());
    // Waiting for the delivery makes sure this connection is held, and so no longer counts as
    // being read, before the others arrive.
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));

    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<LoopbackClient>(port, 100));
        silent.back()->send("POST /hook HTTP/1.1\r\n");
    }
    // The cap of four leaves the newest four; the first two were closed without an answer.
    for (int i = 0; i < 6; ++i) {
        // Closed connections may take up to 2 s to show it, and the poll returns as soon as they
        // do. Those that should stay open cost their full 100 ms, so their limit is short.
        EXPECT_EQ(closedByPeer(silent[static_cast<std::size_t>(i)]->fd(), i < 2 ? 2000 : 100), i < 2) << i;
    }
    // One more closes the oldest left; a new request still gets in and is answered, and the
    // held one is untouched throughout.
    LoopbackClient seventh(port, 100);
    seventh.send("POST /hook HTTP/1.1\r\n");
    EXPECT_TRUE(closedByPeer(silent[2]->fd(), 2000));
    // Must be checked before the health request below: its connection is one more over the cap of
    // four and may push this one out.
    EXPECT_FALSE(closedByPeer(silent[3]->fd(), 100));
    EXPECT_EQ(roundTrip(port, healthRequest).bytes, healthAnswer);
    listener->answer(owner.permission(0)->id, LocalAPI::unknownToken());
    EXPECT_EQ(held.readToEnd().bytes, LocalAPI::unknownToken().httpText());
}

TEST(HookListener, KeepsTheUnfinishedBuffersWithinOneBudget) {
    Owner owner;
    auto listener = owner.listener(LocalAPI::Origin::local, true, {.bufferBudget = 1'048'576});
    const auto port = started(*listener);
    auto head = [](char name, std::size_t bytes) {
        // Ends inside a header line, so the request stays unfinished; the "\r\n" sent later closes
        // that line and lets it be completed.
        return std::string("POST /hook HTTP/1.1\r\nX-") + name + ": " + std::string(bytes, 'a');
    };
    // 600 + 200 + 400 KiB: when the budget of 1 MiB is passed, the largest buffer is closed.
    LoopbackClient large(port, 200);
    LoopbackClient small(port, 200);
    LoopbackClient middle(port, 200);
    // The large buffer has to be sent first. With 600 and 200 KiB in place, the budget of 1 024
    // KiB is passed once about 224 KiB of the third have come, when 600 is still the largest; the
    // other two then make 600 KiB and fit.
    ASSERT_TRUE(large.send(head('L', 600 * 1024)));
    ASSERT_TRUE(small.send(head('S', 200 * 1024)));
    middle.send(head('M', 400 * 1024));
    EXPECT_TRUE(closedByPeer(large.fd(), 5000));
    for (auto* kept : {&small, &middle}) {
        EXPECT_FALSE(closedByPeer(kept->fd(), 100));
        ASSERT_TRUE(kept->send("\r\nContent-Length: 2\r\n\r\n{}"));
        EXPECT_EQ(kept->readToEnd().bytes, okAnswer);
    }
}

TEST(HookListener, AnswersHealthWhileMoreConnectionsTrickleThanDescriptorsAllow) {
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    LoopbackClient held(port);
    held.send(permissionPost());
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 1; }));

    // 1 100 connections sending a byte a second, from two processes of their own, against the
    // common limit of 1 024 descriptors; those the endpoint closes come back at once.
    DescriptorLimit limit(1024);
    std::vector<std::unique_ptr<Trickler>> tricklers;
    for (int i = 0; i < 2; ++i) {
        tricklers.push_back(std::make_unique<Trickler>(
            port, 550, std::vector<std::string>{"--every", "1000", "--for", "3000", "--reconnect"}));
    }
    // The probes start only once both senders report their connections, so the listener is already
    // crowded when the first one comes.
    for (auto& t : tricklers) ASSERT_TRUE(t->next("connected"));
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        LoopbackClient probe(port, 2000);
        probe.send(healthRequest);
        const auto reply = probe.readToEnd();
        EXPECT_EQ(reply.bytes, healthAnswer) << "probe " << i;
        answered += reply.bytes == healthAnswer;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answered, 20);
    std::size_t closed = 0;
    for (auto& t : tricklers) closed += t->end().second;
    // With at most 512 connections being read at a time, the other 588 of the 1 100 must have been
    // closed; reconnecting can only raise the number.
    EXPECT_GE(closed, 1100u - 512u);  // the cap on connections being read

    listener->answer(owner.permission(0)->id, LocalAPI::unknownToken());
    EXPECT_EQ(held.readToEnd().bytes, LocalAPI::unknownToken().httpText());
}

TEST(HookListener, ThreeHundredFatHeadsCostNoMoreThanTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are counted in the growth this budget measures";
#endif
    auto peakResident = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            // This figure is the highest resident size so far and never falls, so memory taken and
            // given back between the two readings still counts. The file gives kB, hence the
            // factor of 1 024.
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) * 1024;
        }
        return 0L;
    };
    Owner owner;
    auto listener = owner.listener();
    const auto port = started(*listener);
    // Measured with the listener already running, so its thread and fixed buffers do not count as
    // growth.
    const long before = peakResident();
    // 300 heads of 900 kB each (270 MB together, each under the 1 MiB limit) against 64 MiB.
    Trickler fat(port, 300, {"--head", "900000", "--every", "500", "--for", "120000", "--until-signal"});
    ASSERT_TRUE(fat.next("connected"));
    EXPECT_EQ(roundTrip(port, healthRequest).bytes, healthAnswer);
    // The connections are counted once the listener has taken every byte sent, however long
    // that takes on a busy machine (the sender goes on adding a byte to each open one).
    ASSERT_TRUE(pirok::testing::runUntil([&] { return everyByteTaken(port); }, 120000));
    // The sender reports only on this signal. Asking earlier would count connections whose bytes
    // still wait in socket buffers and have not yet been held against the budget.
    fat.program.signal(SIGUSR2);
    const auto [open, closed] = fat.end();
    // 64 MiB is 67 108 864 bytes, and divided by 900 000 that leaves room for 74 whole heads. So
    // at most 74 connections may be open, and at least 226 of the 300 must be closed.
    EXPECT_LE(open, std::size_t{64 * 1'048'576 / 900'000});
    EXPECT_GE(closed, std::size_t{300 - 64 * 1'048'576 / 900'000});
    // Closing everything would satisfy both bounds above; some connections must survive.
    EXPECT_GT(open, 0u);
    const long grown = peakResident() - before;
    // Well above the 64 MiB budget, leaving room for the allocator and socket handling, yet far
    // below the 270 MB that all the heads would need.
    EXPECT_LT(grown, 160L * 1'048'576) << "grew by " << grown / 1'048'576 << " MiB";
    EXPECT_EQ(roundTrip(port, post("/hook", R"({"hook_event_name":"Stop"})")).bytes, okAnswer);
}

TEST(HookListener, OutOfDescriptorsItPausesInsteadOfSpinning) {
    Owner owner;
    auto listener = owner.listener();
    const int tid = startedListenerThread(*listener);
    const auto port = listener->boundPort().value_or(0);
    ASSERT_GT(tid, 0);
    // Opened now, since later no descriptor is left for it.
    const int stat = ::open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stat, 0);
    Trickler waiting(port, 40, {"--silent", "--await-signal", "--for", "2000"});
    // The sender must be up before the descriptors run out, as starting a program needs some; its
    // connections wait for the signal below.
    ASSERT_EQ(waiting.program.nextLine(10s), "ready");

    double busy = 0;
    double elapsed = 0;
    {
        // Every descriptor of this process is taken, then 40 connections arrive.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        // The 8 extra keep the limit just above what is open, so the loop below needs few copies
        // to fill it.
        DescriptorLimit limit(static_cast<rlim_t>(openDescriptors() + 8));
        std::vector<int> taken{null};
        // Each copy takes the lowest free number, so the loop ends when none is left under the
        // limit and the listener can accept nothing more.
        for (int fd; (fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
        // Read after the descriptors are used up, so the cost of filling them is not counted.
        const double cpuBefore = cpuSeconds(stat);
        const auto start = std::chrono::steady_clock::now();
        ::kill(waiting.program.pid(), SIGUSR1);
        // The kernel completes connections into the listening queue without an accept, so the
        // clients count as connected although the listener cannot take them yet.
        EXPECT_TRUE(waiting.next("connected"));
        std::this_thread::sleep_for(1s);
        busy = cpuSeconds(stat) - cpuBefore;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Gives the descriptors back before the limit itself is restored at the end of this block,
        // so the listener can go on accepting.
        for (int fd : taken) ::close(fd);
    }
    ::close(stat);
    // Retrying a failing accept without a pause would keep the thread near full use; over a second
    // it may use 0.2 s at most.
    EXPECT_LT(busy, 0.2 * elapsed) << "the listener's thread used " << busy << " s of CPU in " << elapsed << " s";
    // Each pause ended by refusing the connection that waited longest, on the reserve
    // descriptor; the others waited for descriptors to come back.
    const auto refused = waiting.end().second;
    // With a pause of 200 ms, one second leaves room for about five refusals. None would mean the
    // queue was stuck, and 20 or more of the 40 that waiting clients were turned away far too
    // fast.
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, 20u);
    EXPECT_EQ(roundTrip(port, healthRequest).bytes, healthAnswer);
    EXPECT_EQ(listener->status(), Status::listening(port));
}

TEST(HookListener, ReadsLargeBodiesOffItsOwnThread) {
    Owner owner;
    auto listener = owner.listener();
    const int tid = startedListenerThread(*listener);
    const auto port = listener->boundPort().value_or(0);
    const int stat = ::open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stat, 0);
    std::string lines;
    // Each element is 18 bytes plus a comma, so the loop ends after 21 053 of them with 400 006
    // bytes: many small values, which cost much to parse and little to receive.
    for (int i = 0; lines.size() < 400'000; ++i) lines += (i ? "," : "") + std::string(R"({"n":1,"t":"text"})");
    const std::string fat = post(
        "/hook", R"({"hook_event_name":"PostToolUse","session_id":"fat","tool_response":[)" + lines + "]}");
    const double before = cpuSeconds(stat);
    const auto start = std::chrono::steady_clock::now();
    // Each round waits for its answer, so `elapsed` covers the reading of the bodies as well as
    // their transfer.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(roundTrip(port, fat).bytes, okAnswer);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = cpuSeconds(stat) - before;
    ::close(stat);
    // Receiving 1.6 MB is little work; reading it as JSON would take most of the time.
    EXPECT_LT(busy, 0.25 * elapsed) << busy << " s of " << elapsed << " s";
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 4; }));
    EXPECT_EQ(owner.hook(3)->sessionID, "fat");

    // A large permission request is held and answered like any other.
    const std::string command(40'000, 'x');
    LoopbackClient asking(port);
    asking.send(post(
        "/permission",
        R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":")" + command + R"("}})",
        "X-Pirok-Permission: tok\r\n"));
    // The fifth delivery, at index 4, follows the four hooks.
    ASSERT_TRUE(runUntil([&] { return owner.deliveries.size() == 5; }));
    ASSERT_TRUE(owner.permission(4));
    EXPECT_EQ(owner.permission(4)->command, command);
    listener->answer(owner.permission(4)->id, LocalAPI::unknownToken());
    EXPECT_EQ(asking.readToEnd().bytes, LocalAPI::unknownToken().httpText());
}

TEST(HookListener, AwaitSettledGivesUpWhenNothingStarted) {
    Owner owner;
    auto listener = owner.listener();
    // Nothing will ever settle this status, so the call has to return when its limit passes, with
    // the status as it stands.
    EXPECT_EQ(listener->awaitSettled(0.05), Status::stopped());
    // Stopping a listener that never started must be harmless and leave it stopped.
    listener->stop();
    EXPECT_EQ(listener->status(), Status::stopped());
}

TEST(HookListener, ResolvesThePortFromTheEnvironment) {
    using Choice = HookListener::PortChoice;
    struct Case {
        std::optional<std::string> value;
        Choice choice;
    };
    // Each row holds the variable's text, the port chosen and the text rejected, if there is one.
    // Unset and empty both mean the default and reject nothing. Only digits with at most one
    // leading plus are taken, with a value from 1 to 65535; otherwise the default comes back
    // beside the rejected text.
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
        // An unset value leaves the key out altogether, which is a different input from the empty
        // string in the second row.
        if (c.value) environment["PIROK_PORT"] = *c.value;
        EXPECT_EQ(HookListener::resolvePort(environment), c.choice) << c.value.value_or("(unset)");
    }
}

TEST(HookListener, KeepsItsConnectionsInTheseBounds) {
    // Shorter in the tests above; these are the values every listener runs with.
    const HookListener::Limits limits;
    EXPECT_EQ(limits.stallTimeout, 10s);
    EXPECT_EQ(limits.requestDeadline, 30s);
    EXPECT_EQ(limits.readingConnections, 512u);
    EXPECT_EQ(limits.bufferBudget, 67'108'864u);
    EXPECT_EQ(limits.bindRetry, 2s);
    EXPECT_EQ(limits.acceptPause, 200ms);
    EXPECT_EQ(limits.deliveryLatency, 100ms);
}

TEST(HookListener, StatusTexts) {
    EXPECT_EQ(Status::listening(48151).text(), "listening on 127.0.0.1:48151");
    // The reason, with its number, is passed in ready-made; text() only puts the port in front of
    // it.
    EXPECT_EQ(Status::unavailable(80, "Permission denied (13)").text(),
              "port 80 unavailable \u2014 Permission denied (13)");
    EXPECT_EQ(Status::stopped().text(), "not started");
}
