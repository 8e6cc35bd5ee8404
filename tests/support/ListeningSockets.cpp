#include "support/ListeningSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace pirok::testing {
namespace {

// The inodes of the process's sockets: its descriptors link to "socket:[inode]".
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[") && target.ends_with("]")) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// "0100007F:BC07": the address as the kernel's 32-bit words printed in hexadecimal (each word in
// the machine's byte order), then the port.
bool decode(const std::string& field, int family, ListeningSocket& socket) {
    const auto colon = field.find(':');
    if (colon == std::string::npos) return false;
    const std::string hex = field.substr(0, colon);
    std::array<unsigned char, 16> bytes{};
    const std::size_t words = family == AF_INET ? 1 : 4;
    if (hex.size() != words * 8) return false;
    for (std::size_t i = 0; i < words; ++i) {
        const auto word = static_cast<std::uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
        std::memcpy(bytes.data() + i * 4, &word, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) return false;
    socket.address = text;
    socket.port = static_cast<std::uint16_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
    return true;
}

}  // namespace

std::vector<ListeningSocket> listeningSockets(pid_t pid) {
    const auto inodes = socketInodes(pid);
    std::vector<ListeningSocket> sockets;
    std::set<std::string> listed;
    for (const auto& [table, family] : {std::pair{"tcp", AF_INET}, std::pair{"tcp6", AF_INET6}}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode)) {
                continue;
            }
            if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
            // The kernel prints its table a page at a time: a socket added meanwhile can move
            // one already printed onto the next page, where it shows again.
            if (!listed.insert(inode).second) continue;
            ListeningSocket socket;
            if (decode(local, family, socket)) sockets.push_back(socket);
        }
    }
    return sockets;
}

}  // namespace pirok::testing
