/*
 * Starts a dbus-daemon from a configuration written into the temporary folder and holds
 * construction until the socket takes a connection, the daemon ends or half a minute has passed.
 * These failures are left as text in problem_, so a user of the class reads that before connecting
 * to the address. A positive pid_ means there is a child to end, and the destructor decides by it
 * whether to signal and wait.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace pirok::testing {

namespace {
constexpr const char* daemon = "/usr/bin/dbus-daemon";

// Whether the bus takes connections on its socket: the file is there as soon as the daemon binds
// it, but a connection is refused until the daemon listens, which on a busy machine can be a
// while later.
bool acceptsConnections(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path needs room for its terminating zero: with the 108 bytes of sun_path on Linux, 107
    // characters still fit. A longer path counts as not accepting.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}
}  // namespace

std::optional<std::string> PrivateBus::unavailable() {
    if (::access(daemon, X_OK) != 0) return std::string(daemon) + " is missing (the package dbus-daemon)";
    return std::nullopt;
}

PrivateBus::PrivateBus() {
    if (auto reason = unavailable()) {
        problem_ = *reason;
        return;
    }
    const auto socket = dir_ / "bus";
    {
        // The inner block closes the stream, so the whole text is in the file before the daemon
        // reads it.
        std::ofstream config(dir_ / "bus.conf");
        config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>system</type>\n"
                  "  <listen>unix:path="
               << socket.string()
               << "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_type=\"method_call\"/>\n"
                  "    <allow send_type=\"signal\"/>\n"
                  "    <allow send_type=\"method_return\"/>\n"
                  "    <allow send_type=\"error\"/>\n"
                  "    <allow receive_type=\"method_call\"/>\n"
                  "    <allow receive_type=\"signal\"/>\n"
                  "    <allow receive_type=\"method_return\"/>\n"
                  "    <allow receive_type=\"error\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n";
    }
    const std::string configArgument = "--config-file=" + (dir_ / "bus.conf").string();
    std::vector<char*> argv{const_cast<char*>(daemon), const_cast<char*>(configArgument.c_str()),
                            const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = (dir_ / "bus.log").string();
    // Standard error goes to a file because its text becomes the problem when the daemon ends
    // early.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors open in the test without close-on-exec would otherwise live on in the daemon.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (::posix_spawn(&pid_, daemon, &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) {
        problem_ = "cannot start dbus-daemon";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!acceptsConnections(socket)) {
        // WNOHANG gives 0 while the daemon runs. Its pid here means it has ended and is now
        // reaped, so pid_ is cleared: the number may soon belong to another process, which the
        // destructor must not signal.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "dbus-daemon ended: " + readFile(log);
            return;
        }
        // pid_ stays set on this path, so the destructor still ends the slow daemon.
        if (std::chrono::steady_clock::now() > end) {
            problem_ = "dbus-daemon did not listen";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PrivateBus::~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string PrivateBus::address() const { return "unix:path=" + (dir_ / "bus").string(); }

}  // namespace pirok::testing
