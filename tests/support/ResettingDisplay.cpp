/*
 * Relays connections from a display socket of its own to a real X server's socket, and closes some
 * of them unserved according to the losing mode. The constructor claims a free display number,
 * binds its socket and only then starts the thread that runs serve. That thread alone holds the
 * connection pairs and polls them together with the listener and a wake pipe. Bytes and
 * descriptors cross through pass, one message at a time in each direction. The destructor writes
 * to the wake pipe, joins the thread, and then closes and unlinks what the constructor made.
 */
#include "support/ResettingDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace pirok::testing {

namespace {

constexpr const char* socketFolder = "/tmp/.X11-unix";

// The path has to fit in sun_path less one byte; the zeroed struct supplies the terminator.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Moves what one side sent, with the descriptors that came with it, to the other; false once the
// sending side has closed or either side failed.
bool pass(int from, int to) {
    std::array<char, 65536> bytes;
    // Room for 16 descriptors in one message, aligned because the buffer is read through cmsghdr
    // pointers.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 16)> control;
    iovec vector{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    // Received descriptors are new ones owned by this process; the flag keeps them out of programs
    // that other tests start.
    const ssize_t n = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    std::vector<int> descriptors;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The header's length is taken off first: with a 16-byte header and cmsg_len 24, the 8
        // bytes left are two 4-byte descriptors.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* first = reinterpret_cast<const int*>(CMSG_DATA(c));
        descriptors.insert(descriptors.end(), first, first + count);
    }
    std::size_t sent = 0;
    bool ok = true;
    // A stream socket may take only part of the bytes, so the rest is sent again from where the
    // last call stopped.
    while (ok && sent < static_cast<std::size_t>(n)) {
        iovec out{bytes.data() + sent, static_cast<std::size_t>(n) - sent};
        msghdr forward{};
        forward.msg_iov = &out;
        forward.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 16)> outControl{};
        // Descriptors go with the first piece only; repeating them on a later piece would hand the
        // receiver duplicates.
        if (sent == 0 && !descriptors.empty()) {
            forward.msg_control = outControl.data();
            forward.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
            cmsghdr* c = CMSG_FIRSTHDR(&forward);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
        }
        // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and could end the test
        // process.
        const ssize_t written = ::sendmsg(to, &forward, MSG_NOSIGNAL);
        if (written <= 0) ok = false;
        else sent += static_cast<std::size_t>(written);
    }
    // sendmsg gives the receiver its own references, so these copies are closed whether or not
    // sending worked.
    for (const int fd : descriptors) ::close(fd);
    return ok;
}

}  // namespace

// Dropping the colon turns ":5" into the path /tmp/.X11-unix/X5.
ResettingDisplay::ResettingDisplay(const std::string& display, Losing losing)
    : server_(std::string(socketFolder) + "/X" + display.substr(1)), losing_(losing) {
    ::mkdir(socketFolder, 01777);
    // A display number nothing else holds: its lock file made here, as an X server makes it.
    for (int number = 300; number < 400 && listener_ < 0; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // O_EXCL makes the claim atomic: an existing lock file fails the open, and the next number
        // is tried.
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] auto ignored = ::write(fd, pid.c_str(), pid.size());
        ::close(fd);
        // bind fails on a path that exists, so a socket file left there is removed, once the lock
        // is held.
        const std::string path = std::string(socketFolder) + "/X" + std::to_string(number);
        ::unlink(path.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(path);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            ::close(listener_);
            // Back to -1, since the loop goes on only while no listener is held.
            listener_ = -1;
            ::unlink(lock.c_str());
            continue;
        }
        display_ = ":" + std::to_string(number);
        socketPath_ = path;
    }
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    // Started last, because serve uses the listener and the wake pipe from its first poll.
    thread_ = std::thread([this] { serve(); });
}

ResettingDisplay::~ResettingDisplay() {
    if (thread_.joinable()) {
        // One byte ends the poll, which has no time limit; the descriptors are closed only after
        // the join, as serve still uses them until then.
        [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
    if (!display_.empty()) {
        ::unlink(socketPath_.c_str());
        ::unlink(("/tmp/.X" + display_.substr(1) + "-lock").c_str());
    }
}

void ResettingDisplay::serve() {
    struct Pair {
        int client, server;
    };
    std::vector<Pair> pairs;
    bool hadClient = false;
    for (;;) {
        // Rebuilt each round in a fixed order: wake pipe, listener, then two entries per pair.
        // Pair 0 sits at 2 and 3, pair 1 at 4 and 5.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents) break;
        std::vector<Pair> open;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto& client = watched[2 + 2 * i];
            const auto& server = watched[3 + 2 * i];
            bool alive = true;
            if (client.revents) alive = pass(pairs[i].client, pairs[i].server);
            if (alive && server.revents) alive = pass(pairs[i].server, pairs[i].client);
            if (alive) {
                open.push_back(pairs[i]);
            } else {
                ::close(pairs[i].client);
                ::close(pairs[i].server);
            }
        }
        // Ended pairs are dropped before the listener is looked at, so a connection arriving in
        // the same round as the last client's leaving already finds no pairs.
        pairs = std::move(open);
        if (watched[1].revents) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            // After the last client left, a first connection passes (hadClient is false), the next
            // one once it has gone is lost, and the one after that passes again. In the other mode
            // accepted_ is 1 for the connection that passes and 2 or more for the lost ones.
            const bool lose = losing_ == Losing::allButTheFirst ? accepted_ > 1 : hadClient && pairs.empty();
            const int server = lose ? -1 : connectTo(server_);
            // A real server that can't be reached counts as a loss too.
            if (server < 0) {
                ++lost_;
                hadClient = false;  // the reset is over
                ::close(client);
                continue;
            }
            hadClient = true;
            pairs.push_back({client, server});
        }
    }
    for (const auto& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

}  // namespace pirok::testing
