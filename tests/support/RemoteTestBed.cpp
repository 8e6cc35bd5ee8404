/*
 * Builds a small SSH network on one computer: each RemoteHost is a network namespace held open by
 * a sleeping process, tied to the test's namespace by a veth pair, with an sshd inside.
 * enterPrivateNetwork has to succeed first, or RemoteTestBed::unavailable refuses. The bed then
 * makes the client's keys and an ssh wrapper, and each added machine or block rewrites the
 * configuration that the wrapper uses. Setup steps that fail leave their reason in problem_, where
 * the first one is kept and stops later daemons from being started.
 */
#include "support/RemoteTestBed.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pirok::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* nsenter = "/usr/bin/nsenter";
constexpr const char* sshd = "/usr/sbin/sshd";
constexpr const char* sshKeygen = "/usr/bin/ssh-keygen";
constexpr const char* ipTool = "/usr/sbin/ip";
constexpr const char* unshareTool = "/usr/bin/unshare";
constexpr const char* realSSH = "/usr/bin/ssh";

// The link reads like "net:[4026531840]", and two processes share a network namespace exactly when
// these texts are equal. Empty when the process is gone or may not be looked into.
std::string netnsOf(pid_t pid) {
    std::error_code error;
    const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", error);
    return error ? std::string() : target.string();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Set explicitly, because the umask narrows the mode of a new file and an existing file keeps
    // its old one.
    fs::permissions(path, mode);
}

// The text as one single-quoted shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word opened again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// A fixed environment keeps the variables of whoever runs the tests, such as an SSH agent's
// socket, away from the tools, and LC_ALL=C keeps their messages in English.
std::map<std::string, std::string> plainEnvironment() {
    return {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}, {"LC_ALL", "C"}};
}

// Runs a program to its end; the reason when it failed.
std::optional<std::string> check(const std::vector<std::string>& argv) {
    // argv[0] is also the path to execute, and execve does not search PATH, so it has to be a full
    // path.
    const auto result = runProcess(argv[0], argv, "", plainEnvironment());
    if (result.status == 0) return std::nullopt;
    std::string line;
    for (const auto& a : argv) line += a + " ";
    return line + "exited " + std::to_string(result.status) + ": " + result.err;
}

// Starts a program that runs on by itself, its standard streams on /dev/null and its standard
// error appended to `log` when given.
pid_t spawnDetached(const std::vector<std::string>& argv, const std::optional<fs::path>& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto environment = plainEnvironment();
    std::vector<std::string> entries;
    for (const auto& [k, v] : environment) entries.push_back(k + "=" + v);
    std::vector<char*> env;
    // The pointers are taken only once `entries` is complete, since a growing vector moves its
    // strings.
    for (auto& e : entries) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (log) posix_spawn_file_actions_addopen(&actions, 2, log->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Comes after the three streams are opened. A long-running daemon that inherited the write end
    // of some test's pipe would keep its reader waiting for end of file.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask pass through exec, and runProcess leaves SIGPIPE ignored
    // in this process, so both are reset here. The new session keeps the terminal's Ctrl-C from
    // reaching the program.
    sigset_t defaults, mask;
    sigfillset(&defaults);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // Despite its own session the program remains a child of this process, so whoever takes the
    // pid also has to wait for it, as reap and stopSSHD do.
    if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the clock, so one that already holds succeeds whatever the
    // limit. A slow condition can overrun the limit, as it is never interrupted.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void reap(pid_t& pid) {
    // The guard matters: kill with -1 would signal every process that root may signal. Setting the
    // pid to -1 at the end makes a second call do nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

std::vector<pid_t> processesIn(const std::string& netns) {
    std::vector<pid_t> result;
    // An empty name would match each process whose namespace cannot be read, and stopSSHD kills
    // what this function returns.
    if (netns.empty()) return result;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (netnsOf(pid) == netns) result.push_back(pid);
    }
    return result;
}

std::string userName() {
    if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
    return "root";
}

std::optional<std::string> makeKey(const fs::path& path) {
    // ssh-keygen asks before it overwrites a key, and its standard input is empty here, so an
    // older pair has to go first.
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(path.string() + ".pub", ignored);
    return check({sshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "pirok-test", "-f", path.string()});
}

// The "type key" part of a public key file.
std::string publicKey(const fs::path& path) {
    // Leaving out the trailing comment gives a text that serves as a line of authorized_keys and,
    // after an address, as a line of known_hosts.
    std::istringstream in(slurp(path.string() + ".pub"));
    std::string type, key;
    in >> type >> key;
    return type + " " + key;
}

}  // namespace

std::vector<pid_t> childrenRunning(const std::string& commandLinePart) {
    std::vector<pid_t> result;
    const auto self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent != self || state == "Z") continue;
        auto commandLine = slurp(entry.path() / "cmdline");
        // The arguments are separated by zero bytes. With spaces instead, a part such as "ssh -N"
        // can match across two arguments.
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find(commandLinePart) != std::string::npos) result.push_back(std::stoi(name));
    }
    return result;
}

namespace {
bool movedToPrivateNetwork = false;
// Takes the text of the last failed attempt, which unavailable() adds to its own reason.
std::string whyNotMoved = "enterPrivateNetwork was not called";

std::optional<std::string> moveToPrivateNetwork() {
    // Only the calling thread moves. Threads it starts later inherit the new namespace, while
    // those already running stay in the old one, so this belongs before any other thread is
    // started.
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace starts with its loopback down. The flags are read first so that setting
    // IFF_UP keeps the others.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (!up) return std::string("bringing lo up: ") + std::strerror(error);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> enterPrivateNetwork() {
    // Once moved, further calls do nothing: another unshare would part the test from the links of
    // machines it has already made. After a failure the next call tries again.
    if (movedToPrivateNetwork) return std::nullopt;
    auto failure = moveToPrivateNetwork();
    if (failure) whyNotMoved = *failure;
    else movedToPrivateNetwork = true;
    return failure;
}

bool inPrivateNetwork() { return movedToPrivateNetwork; }

// ---- one machine ----

RemoteHost::RemoteHost(int number, fs::path folder, const std::string& authorizedKey)
    : number_(number), folder_(std::move(folder)), home_(folder_ / "home") {
    fs::create_directories(home_);
    if (auto failure = makeKey(folder_ / "host_key")) {
        problem_ = *failure;
        return;
    }
    hostKey_ = publicKey(folder_ / "host_key");
    writeText(folder_ / "authorized_keys", authorizedKey + "\n", fs::perms(0600));
    const std::string name = "machine" + std::to_string(number_);
    // sshd runs this script for each session, whatever the client asked for, and hands over the
    // client's command in SSH_ORIGINAL_COMMAND. The greeting comes first and has no newline, so
    // the command's output follows directly on the same line. If the file "hang" exists at the
    // start, the command never runs; dots are printed about five times a second until writing
    // fails.
    writeText(folder_ / "session",
              "#!/bin/sh\n"
              "printf '%s' " +
                  quoted("Welcome to " + name + " (a test machine)") +
                  "\n"
                  "HOME=" +
                  quoted(home_.string()) +
                  "; export HOME\n"
                  "cd \"$HOME\" || exit 1\n"
                  "if [ -e " +
                  quoted((folder_ / "hang").string()) +
                  " ]; then\n"
                  "  while printf .; do sleep 0.2; done\n"
                  "  exit 0\n"
                  "fi\n"
                  "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n",
              fs::perms(0755));
    // Port 22 cannot clash with the computer's own sshd, as a namespace has its own ports.
    // StrictModes is off so that the owners and modes of the folders above authorized_keys do not
    // matter. Of the TCP forwardings only the remote kind (ssh -R) is allowed; the local kind is
    // refused.
    writeText(folder_ / "sshd_config",
              "Port 22\n"
              "ListenAddress " +
                  address() +
                  "\n"
                  "HostKey " +
                  (folder_ / "host_key").string() +
                  "\n"
                  "PidFile " +
                  (folder_ / "sshd.pid").string() +
                  "\n"
                  "AuthorizedKeysFile " +
                  (folder_ / "authorized_keys").string() +
                  "\n"
                  "StrictModes no\n"
                  "PasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\n"
                  "UsePAM no\n"
                  "PermitRootLogin prohibit-password\n"
                  "PubkeyAuthentication yes\n"
                  "AllowTcpForwarding remote\n"
                  "AllowAgentForwarding no\n"
                  "X11Forwarding no\n"
                  "PermitTTY no\n"
                  "UseDNS no\n"
                  "PrintMotd no\n"
                  "ClientAliveInterval 0\n"
                  // The login shell runs the forced command and, started by sshd, reads the startup
                  // file of the home it is given: the machine's, not this user's own.
                  "SetEnv HOME=" +
                  home_.string() +
                  "\n"
                  "ForceCommand " +
                  (folder_ / "session").string() + "\n");

    // A network namespace goes away when nothing uses it any more. The sleeper keeps it, with its
    // address and link, while sshd is stopped and started. unshare executes sleep in its own
    // process, so holder_ is the pid of the sleeper itself.
    holder_ = spawnDetached({unshareTool, "-n", "/bin/sleep", "infinity"}, std::nullopt);
    if (holder_ <= 0) {
        problem_ = "cannot start the namespace's holder";
        return;
    }
    // The new process begins in the test's namespace and leaves it a moment later. Taking the name
    // too early would store the test's own namespace in netns_, and stopSSHD would then kill the
    // test.
    const auto own = netnsOf(::getpid());
    if (!pollUntil(
            [&] {
                const auto ns = netnsOf(holder_);
                return !ns.empty() && ns != own;
            },
            std::chrono::seconds(5))) {
        problem_ = "the machine's namespace did not appear";
        return;
    }
    netns_ = netnsOf(holder_);
    // The destructor builds the same name to delete the link. Linux allows 15 characters for an
    // interface, and "pirok-r250" has 10.
    const std::string link = "pirok-r" + std::to_string(number_);
    const std::string here = "10.77." + std::to_string(number_) + ".1/30";
    const std::string holder = std::to_string(holder_);
    // The order matters: the pair has to exist before it gets addresses. The far end is created
    // right inside the holder's namespace, so each machine can call its own eth0.
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {ipTool, "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns", holder},
             {ipTool, "addr", "add", here, "dev", link},
             {ipTool, "link", "set", link, "up"},
             {nsenter, "-t", holder, "-n", ipTool, "link", "set", "lo", "up"},
             {nsenter, "-t", holder, "-n", ipTool, "addr", "add", address() + "/30", "dev", "eth0"},
             {nsenter, "-t", holder, "-n", ipTool, "link", "set", "eth0", "up"},
         }) {
        if (auto failure = check(argv)) {
            problem_ = *failure;
            return;
        }
    }
}

RemoteHost::~RemoteHost() {
    // The sessions first, so that their peers here hear of the end while the link is up.
    stopSSHD();
    // The link goes at once; with the namespace alone it would linger for a while.
    if (holder_ > 0) check({ipTool, "link", "del", "pirok-r" + std::to_string(number_)});
    reap(holder_);
}

std::string RemoteHost::address() const { return "10.77." + std::to_string(number_) + ".2"; }

bool RemoteHost::startSSHD() {
    // A host whose construction failed may have no namespace to start in, and its first reason is
    // kept.
    if (!problem_.empty()) return false;
    // sshd wants its privilege separation folder, which only its service start makes.
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    fs::permissions("/run/sshd", fs::perms(0755), ignored);
    const auto pidFile = folder_ / "sshd.pid";
    // The wait below takes a filled pid file as the sign of a listening daemon, so the one a
    // killed daemon left behind has to go.
    fs::remove(pidFile, ignored);
    // nsenter turns into sshd without a fork, and -D keeps sshd from detaching, so this pid is the
    // daemon's own and can be waited for. -e sends its log to standard error, which ends up in
    // sshd.log.
    const pid_t pid = spawnDetached(
        {nsenter, "-t", std::to_string(holder_), "-n", sshd, "-D", "-e", "-f", (folder_ / "sshd_config").string()},
        folder_ / "sshd.log");
    if (pid <= 0) {
        problem_ = "cannot start sshd";
        return false;
    }
    // sshd writes its pid file once it listens.
    const bool listening = pollUntil(
        [&] {
            // A daemon that has ended stops the wait too, so a bad configuration shows at once
            // instead of after ten seconds. The pid file then tells the two cases apart.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
            return !slurp(pidFile).empty();
        },
        std::chrono::seconds(10));
    if (!listening || slurp(pidFile).empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        problem_ = "sshd did not start: " + log();
        return false;
    }
    return true;
}

void RemoteHost::stopSSHD() {
    // If setup failed before netns_ was known, the list is empty and nothing is signalled.
    for (const pid_t pid : processesIn(netns_)) {
        // The holder is spared, which keeps the address and link for another startSSHD.
        if (pid != holder_) ::kill(pid, SIGKILL);
    }
    // The daemon is our child; its sessions are its own.
    pollUntil(
        [&] {
            for (const pid_t pid : processesIn(netns_)) {
                if (pid == holder_) continue;
                ::waitpid(pid, nullptr, WNOHANG);
                // Signal 0 sends nothing and only asks whether the process exists, which is still
                // true of a zombie.
                if (::kill(pid, 0) == 0) {
                    // A zombie of another parent counts as gone.
                    const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
                    const auto close = stat.rfind(')');
                    // The state letter is two places after the ')': in "42 (sshd) Z 1" these are
                    // positions 8 and 10. When the process vanished in between, the text is empty
                    // and another round is made, which no longer finds it.
                    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z') return false;
                }
            }
            return true;
        },
        std::chrono::seconds(5));
}

std::optional<pid_t> RemoteHost::sshdPid() const {
    const auto text = slurp(folder_ / "sshd.pid");
    if (text.empty()) return std::nullopt;
    const pid_t pid = std::stoi(text);
    // The pid file outlives a killed daemon and its number may have gone to some other process, so
    // a pid counts only while it lives in this machine's namespace.
    if (netnsOf(pid) != netns_) return std::nullopt;
    return pid;
}

std::vector<pid_t> RemoteHost::processes() const {
    auto all = processesIn(netns_);
    // The holder belongs to the test bed. What remains is the daemon, its sessions and whatever
    // else runs in the machine.
    std::erase(all, holder_);
    return all;
}

ProcessResult RemoteHost::run(const std::string& command, const std::string& input,
                              const std::map<std::string, std::string>& environment) const {
    // The caller's entries are applied last, so they can replace even PATH and HOME. The command
    // enters only the machine's network and sees the same files as the test; it does not pass
    // through sshd, so neither the greeting nor the hanging applies to it.
    auto env = plainEnvironment();
    env["HOME"] = home_.string();
    for (const auto& [k, v] : environment) env[k] = v;
    return runProcess(nsenter, {nsenter, "-t", std::to_string(holder_), "-n", "/bin/sh", "-c", command}, input, env);
}

int RemoteHost::listenOnLoopback(std::uint16_t port) const {
    // Stays -1 on any failure; otherwise the caller owns the listening descriptor and has to close
    // it. The join below comes before the result is read, so no lock is needed.
    int result = -1;
    const std::string path = "/proc/" + std::to_string(holder_) + "/ns/net";
    // A socket belongs to the namespace of the thread that made it.
    std::thread([&] {
        const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        // setns moves just this short-lived thread, and the test's other threads stay in their
        // network.
        const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (!entered) return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0) {
            result = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }).join();
    return result;
}

void RemoteHost::setHanging(bool hanging) const {
    std::error_code ignored;
    // The session script looks for this file once, at its start, so a change affects new sessions
    // and does not release one that already hangs.
    if (hanging) writeText(folder_ / "hang", "");
    else fs::remove(folder_ / "hang", ignored);
}

std::string RemoteHost::log() const { return slurp(folder_ / "sshd.log"); }

// ---- the client side ----

namespace {

// Whether this kernel makes veth pairs here, and whether sshd would let this user in at all:
// without PAM it refuses an account whose password is locked ("!…") even for a key.
std::optional<std::string> probeOnce() {
    const std::string link = "pirok-probe";
    if (auto failure = check({ipTool, "link", "add", link, "type", "veth", "peer", "name", link + "b"})) {
        return "no veth pair can be made: " + *failure;
    }
    // Removing one end of a veth pair removes the other as well.
    check({ipTool, "link", "del", link});
    std::ifstream shadow("/etc/shadow");
    const std::string user = userName();
    for (std::string line; std::getline(shadow, line);) {
        // For the user root the prefix "root:" has 5 characters, so the character at index 5 is
        // the first of the password field. If the file cannot be read, the loop sees no line and
        // no lock is reported.
        if (line.rfind(user + ":", 0) == 0 && line.compare(user.size() + 1, 1, "!") == 0) {
            return "the account " + user + " is locked (a password starting with '!'), which sshd refuses";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> RemoteTestBed::unavailable() {
    if (::geteuid() != 0) return "network namespaces need root";
    if (!inPrivateNetwork()) return "the test is not in a network namespace of its own: " + whyNotMoved;
    for (const char* program : {nsenter, sshd, sshKeygen, ipTool, unshareTool, realSSH}) {
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is missing (openssh-server, openssh-client, iproute2, util-linux)";
    }
    // The probe creates a link, so it runs once per process and its answer is kept. It comes last
    // because it needs root, the private network and the ip tool, which are checked above.
    static const auto probed = probeOnce();
    return probed;
}

RemoteTestBed::RemoteTestBed(fs::path folder, bool fastKeyExchange)
    : folder_(std::move(folder)), fastKeyExchange_(fastKeyExchange) {
    fs::create_directories(folder_);
    if (auto reason = unavailable()) {
        problem_ = *reason;
        return;
    }
    // Machines authorize only client_key. wrong_key is a working key that they turn down, for the
    // blocks that ask for it.
    for (const char* key : {"client_key", "wrong_key"}) {
        if (auto failure = makeKey(folder_ / key)) {
            problem_ = *failure;
            return;
        }
    }
    clientKey_ = publicKey(folder_ / "client_key");
    // exec replaces the shell, so the pid written to the log is that of the ssh that follows. With
    // -F, ssh reads this file instead of the user's and the system's configuration.
    writeText(folder_ / "ssh",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$$ $*\" >> " +
                  quoted((folder_ / "ssh-runs.log").string()) +
                  "\n"
                  "exec " +
                  realSSH + " -F " + quoted((folder_ / "ssh_config").string()) + " \"$@\"\n",
              fs::perms(0755));
    // Gives the wrapper a configuration to read even before the first block is added.
    writeConfiguration();
}

RemoteTestBed::~RemoteTestBed() = default;

RemoteHost& RemoteTestBed::addMachine(const std::string& name) {
    // Numbers are not reused within a process, so a link of an earlier test never stands in
    // the way.
    static int made = 0;
    // The number is the third part of an IPv4 address, so it runs from 1 to 250; the 251st machine
    // gets 1 again.
    const int number = made++ % 250 + 1;
    auto host = std::make_unique<RemoteHost>(number, folder_ / ("machine" + std::to_string(number)), clientKey_);
    // After one failure no further daemon is started, but the host is still stored, so the
    // returned reference is valid.
    if (problem_.empty() && !host->problem().empty()) problem_ = host->problem();
    if (problem_.empty() && !host->startSSHD()) problem_ = host->problem();
    // Hosts are held by pointer, so references returned earlier stay valid when the vector grows.
    hosts_.push_back(std::move(host));
    addBlock(name, Block{hosts_.back()->address()});
    return *hosts_.back();
}

void RemoteTestBed::addBlock(const std::string& name, const Block& block) {
    blocks_.emplace_back(name, block);
    writeConfiguration();
}

void RemoteTestBed::writeConfiguration() {
    std::string knownHosts;
    // The key is filed under the address because ssh looks it up by the block's HostName, not by
    // the alias.
    for (const auto& host : hosts_) knownHosts += host->address() + " " + host->hostKey() + "\n";
    writeText(folder_ / "known_hosts", knownHosts);
    // With StrictHostKeyChecking on, a block pointed at this file makes ssh refuse the machine's
    // key instead of asking about it.
    writeText(folder_ / "empty_known_hosts", "");
    std::string config;
    // ssh keeps the first value it finds for most options, so the named blocks come before "Host
    // *", which fills in the rest. IdentitiesOnly and IdentityAgent none make the block alone
    // decide which key is offered.
    for (const auto& [name, block] : blocks_) {
        config += "Host " + name +
                  "\n"
                  "  HostName " +
                  block.hostName +
                  "\n"
                  "  Port " +
                  std::to_string(block.port) +
                  "\n"
                  "  User " +
                  userName() +
                  "\n"
                  "  IdentityFile " +
                  (folder_ / (block.wrongKey ? "wrong_key" : "client_key")).string() +
                  "\n"
                  "  IdentitiesOnly yes\n"
                  "  IdentityAgent none\n"
                  "  UserKnownHostsFile " +
                  (folder_ / (block.knownHost ? "known_hosts" : "empty_known_hosts")).string() +
                  "\n"
                  "  GlobalKnownHostsFile /dev/null\n"
                  "  StrictHostKeyChecking yes\n"
                  "  UpdateHostKeys no\n"
                  "  CheckHostIP no\n";
    }
    // No other configuration reaches these runs. The plain elliptic-curve key exchange: the
    // default post-quantum one costs a fifth of a second of processor per connection.
    config += "Host *\n  PubkeyAuthentication yes\n  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n";
    if (fastKeyExchange_) config += "  KexAlgorithms curve25519-sha256\n";
    writeText(folder_ / "ssh_config", config, fs::perms(0600));
}

std::vector<std::string> RemoteTestBed::runs() const {
    std::vector<std::string> lines;
    // Each line holds the pid and then the arguments joined by spaces. Before the first run there
    // is no log, which reads as an empty list.
    std::istringstream in(slurp(folder_ / "ssh-runs.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool RemoteBedFixture::ready() {
    // On false `bed` is not created, so machine() may be called only after this has returned true.
    if (auto reason = RemoteTestBed::unavailable()) {
        skipReason = *reason;
        return false;
    }
    bed = std::make_unique<RemoteTestBed>(dir / "bed");
    return true;
}

RemoteHost& RemoteBedFixture::machine(const std::string& name) {
    auto& host = bed->addMachine(name);
    // The bed keeps its first problem, so once a machine has failed, each later call fails here
    // too. The check does not end the test, and the reference is returned either way.
    EXPECT_EQ(bed->problem(), "");
    return host;
}

}  // namespace pirok::testing
