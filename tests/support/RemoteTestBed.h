#pragma once
// Remote machines for tests, all inside network namespaces that the test makes itself.
//
// The test process first moves into a network namespace of its own (enterPrivateNetwork, at
// the start of main, before any thread). Each remote machine is one more namespace, joined to
// the test's by a veth pair (10.77.N.1 here, 10.77.N.2 there, a /30), with its loopback up and
// its own sshd on port 22: its own ed25519 host key, authorized keys, pid file, no password,
// keyboard or PAM login, remote forwarding allowed, and a forced command that prints a banner
// without a final line feed and then runs the asked command with HOME set to the machine's own
// temporary home. Nothing binds this machine's own loopback and nothing leaves the namespaces:
// a name lookup fails at once, as the resolver lies outside them.
//
// The client side is an `ssh` wrapper (`ssh()`, for PIROK_SSH) that logs each run and runs the
// real ssh with a configuration of the bed's own: one Host block per name, the bed's client key
// only, the bed's known hosts, no global known hosts, no agent.
#include "support/Process.h"
#include "support/TempDir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {

// The children of this process (zombies left out) whose command line holds the text.
std::vector<pid_t> childrenRunning(const std::string& commandLinePart);

// Moves this process into a network namespace of its own with its loopback up. The reason when
// it cannot (needs root). Call it before any thread starts: threads made earlier stay outside.
std::optional<std::string> enterPrivateNetwork();
// Whether enterPrivateNetwork has moved this process.
bool inPrivateNetwork();

class RemoteHost {
public:
    RemoteHost(int number, std::filesystem::path folder, const std::string& authorizedKey);
    // Kills every process of the machine's namespace.
    ~RemoteHost();
    RemoteHost(const RemoteHost&) = delete;
    RemoteHost& operator=(const RemoteHost&) = delete;

    // Empty when the namespace, the link and the host key are in place; else what failed.
    const std::string& problem() const { return problem_; }

    int number() const { return number_; }
    std::string address() const;  // the machine's side of the link
    const std::filesystem::path& home() const { return home_; }
    // "ssh-ed25519 AAAA…", the machine's host key as known hosts want it.
    const std::string& hostKey() const { return hostKey_; }

    // Starts sshd and waits until it listens; false (with the reason in `problem`) otherwise.
    bool startSSHD();
    // Kills sshd and every session it serves (every process of the namespace but its holder).
    void stopSSHD();
    std::optional<pid_t> sshdPid() const;
    // The processes in the machine's namespace, its holder left out.
    std::vector<pid_t> processes() const;
    pid_t holder() const { return holder_; }

    // Runs `sh -c command` in the machine's namespace with HOME set to its home.
    ProcessResult run(const std::string& command, const std::string& input = {},
                      const std::map<std::string, std::string>& environment = {}) const;
    // A socket listening on the machine's 127.0.0.1:port, held until the result is closed; -1
    // when it cannot be made.
    int listenOnLoopback(std::uint16_t port) const;

    // While set, every session's command hangs (printing a dot every 0.2 s) instead of running.
    void setHanging(bool hanging) const;
    // The sshd log so far.
    std::string log() const;

private:
    int number_;
    std::filesystem::path folder_;
    std::filesystem::path home_;
    std::string hostKey_;
    std::string problem_;
    pid_t holder_ = -1;
    std::string netns_;  // the namespace's identity, "net:[inode]"
};

class RemoteTestBed {
public:
    // A Host block of the configuration.
    struct Block {
        std::string hostName;
        int port = 22;
        bool wrongKey = false;  // offers a key the machines do not know
        bool knownHost = true;  // false: an empty known-hosts file
    };

    // Why the bed cannot run here (not in a private network, no sshd, no ssh-keygen); none
    // when it can.
    static std::optional<std::string> unavailable();

    // `fastKeyExchange`: connections use curve25519 rather than ssh's slower default.
    explicit RemoteTestBed(std::filesystem::path folder, bool fastKeyExchange = true);
    ~RemoteTestBed();
    RemoteTestBed(const RemoteTestBed&) = delete;
    RemoteTestBed& operator=(const RemoteTestBed&) = delete;

    // Empty while everything is in place; else what failed first.
    const std::string& problem() const { return problem_; }

    // A new machine with its sshd running, and a Host block named `name` that reaches it.
    RemoteHost& addMachine(const std::string& name);
    // A further Host block, for cases that need other options.
    void addBlock(const std::string& name, const Block& block);

    // The wrapper to hand over as PIROK_SSH.
    std::filesystem::path ssh() const { return folder_ / "ssh"; }
    // One line per run of the wrapper: its pid, a space and its arguments joined by spaces.
    std::vector<std::string> runs() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    void writeConfiguration();

    std::filesystem::path folder_;
    bool fastKeyExchange_ = true;
    std::string problem_;
    std::string clientKey_;  // the public key the machines authorise
    std::vector<std::unique_ptr<RemoteHost>> hosts_;
    std::vector<std::pair<std::string, Block>> blocks_;
};

// What a test holds: its temporary folder and, once `ready()`, a bed in it. Where the bed cannot
// run, `ready()` is false with the reason in `skipReason`; REQUIRE_BED skips the test then.
struct RemoteBedFixture {
    TempDir dir;
    std::unique_ptr<RemoteTestBed> bed;
    std::string skipReason;

    bool ready();
    // A machine of the bed; a bed problem fails the test (the machine is returned all the same).
    RemoteHost& machine(const std::string& name);
};

#define REQUIRE_BED(b)                                \
    if (!(b).ready()) GTEST_SKIP() << (b).skipReason; \
    static_assert(true)

}  // namespace pirok::testing
