/*
 * Binds a socket to a loopback port of the kernel's choosing and connects it to the object's own
 * server, so that the port is the local end of a live connection until release() resets it.
 */
#include "support/HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pirok::testing {

HeldPort::HeldPort()
    : peer_([](int fd) {
          char scratch[256];
          while (::recv(fd, scratch, sizeof scratch, 0) > 0) {
          }
      }) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("bind failed");
    }
    port_ = ntohs(address.sin_port);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(peer_.port());
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        throw std::runtime_error("connect failed");
}

HeldPort::~HeldPort() { release(); }

void HeldPort::release() {
    if (fd_ < 0) return;
    // Lingering switched on with zero seconds is what turns the close into a reset.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    // Lets the destructor follow an explicit release() without closing a descriptor number that
    // may have been reused.
    fd_ = -1;
}

}  // namespace pirok::testing
