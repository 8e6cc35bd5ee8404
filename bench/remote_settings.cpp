// Costs of a remote settings edit on a 1 MiB settings file: reading the read script's output
// behind a long login banner, planning the install and building the write script, and the
// whole read-plan-write round trip with both scripts run by dash (no ssh).
#include "core/remote/RemoteSettings.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace pirok;
using nlohmann::json;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Marks the scripts' own lines in the output, so that they can be told from a banner. The script
// and the function that parses its output must be given the same value.
const std::string nonce = "5A0C9E12-7B3D-4C8F-9E21-D4F6A8B0C2E4";
constexpr std::size_t mebibyte = 1 << 20;

// A Claude settings file of about 1 MiB: permission rules, some with single quotes, and the
// user's own hooks.
std::string largeSettings() {
    json settings = {{"permissions", {{"allow", json::array()}}},
                     {"model", "opus"},
                     {"statusLine", {{"type", "command"}, {"command", "~/.claude/statusline.sh"}}},
                     {"hooks", {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", "say done"}}}}}}}}}};
    auto& allow = settings["permissions"]["allow"];
    // Encoding the whole document is costly, so the size is checked once per 256 rules. The limit
    // of 1032192 bytes leaves room for one more batch at about 64 bytes a rule. The inner loop
    // advances i, which keeps every rule distinct.
    for (int i = 0; SettingsFile::encode(settings)->size() < mebibyte - 256 * 64;) {
        for (int n = 0; n < 256; ++n, ++i) {
            allow.push_back("Bash(npm run test:" + std::to_string(i) + " -- --grep 'case " + std::to_string(i) + "')");
        }
    }
    return *SettingsFile::encode(settings);
}

// The status is the exit code of dash, or 255 when it did not exit normally.
struct Ran {
    int status = -1;
    std::string out;
};

// Runs `dash -s` with the script on standard input and HOME set, collecting standard output.
Ran dash(const std::string& script, const std::string& home) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the pipe ends as they are. If it held the
    // write end of its own input, it would never see the end of the script. The dup2 actions below
    // make copies without the flag, which stay open as its input and output.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string homeVariable = "HOME=" + home;
    char path[] = "PATH=/usr/bin:/bin";
    // The child gets only HOME and PATH, so the caller's environment cannot change the result, and
    // HOME points the scripts at the fixture folder.
    char* env[] = {const_cast<char*>(homeVariable.c_str()), path, nullptr};
    char program[] = "dash";
    char flag[] = "-s";
    char* argv[] = {program, flag, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/usr/bin/dash", &actions, nullptr, argv, env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has already closed the child's ends. Its own copy of the output's write end would
    // otherwise keep the read loop from ever reaching end of file.
    if (spawned != 0) throw std::runtime_error("spawn");
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    Ran ran;
    std::size_t written = 0;
    int inFd = in[1];
    char buffer[65536];
    // Writing and reading take turns through poll. A script of 1 MiB exceeds a pipe's usual
    // capacity, so writing it all before reading could leave both processes blocked, each on a
    // full pipe. The loop ends when the output does.
    for (int outFd = out[0]; outFd >= 0;) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        // After an interrupted poll, revents is still zero from the initialisation, so both
        // branches are skipped and the loop polls again.
        if (::poll(fds, inFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (inFd >= 0 && fds[1].revents) {
            const auto n = ::write(inFd, script.data() + written, script.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // Closing the input is what tells dash that the script is complete. An empty script
            // closes it after the first write of zero bytes. A real write error closes it too,
            // while the output is still read to its end.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == script.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        // Any event counts, not just POLLIN: a hang-up has to lead to a read as well, whose zero
        // result ends the loop.
        if (fds[0].revents) {
            const auto n = ::read(outFd, buffer, sizeof buffer);
            if (n > 0) {
                ran.out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(outFd);
                outFd = -1;
            }
        }
    }
    // Still open when the output ended before the whole script was taken.
    if (inFd >= 0) ::close(inFd);
    int status = 0;
    // Reaps the child, trying again when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    return ran;
}

// The header line has to be found behind 388890 bytes of banner. After the nonce it holds a
// checksum field and the byte count, and the contents follow directly.
void snapshotAfterALongBanner(benchmark::State& state) {
    std::string output;
    for (int i = 0; i < 10000; ++i) output += "Banner line " + std::to_string(i) + ": authorised use only.\n";
    output += "\n" + nonce + " 2882400018 " + std::to_string(mebibyte) + "\n";
    output += std::string(mebibyte, 'x');
    for (auto _ : state) {
        auto snapshot = RemoteSettings::snapshot(0, output, nonce);
        // The size must match exactly, so banner or header bytes taken into the contents would
        // fail the run.
        if (!snapshot || snapshot->bytes->size() != mebibyte) state.SkipWithError("wrong snapshot");
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["outputBytes"] = static_cast<double>(output.size());
}
BENCHMARK(snapshotAfterALongBanner)->Unit(benchmark::kMillisecond);

void planAndWriteScriptForAMebibyte(benchmark::State& state) {
    const std::string original = largeSettings();
    std::size_t scriptSize = 0, contentsSize = 0, quotes = 0;
    for (auto _ : state) {
        auto planned = RemoteSettings::plan(RemoteSettings::Change::hooks(AgentSource::claude),
                                            RemoteSettings::Action::install, original);
        // There are two levels to test: the outer one is empty when planning failed, the inner one
        // when there is nothing to change. Only then may the plan be dereferenced twice.
        if (!planned || !*planned) {
            state.SkipWithError("nothing planned");
            break;
        }
        // The script is built but not run here, so the checksum need not match any file.
        const auto script = RemoteSettings::writeScript(".claude/settings.json", "2882400018 1048576", **planned,
                                                        nonce);
        scriptSize = script.size();
        contentsSize = (*planned)->contents.size();
        quotes = static_cast<std::size_t>(std::count((*planned)->contents.begin(), (*planned)->contents.end(), '\''));
        benchmark::DoNotOptimize(script);
    }
    state.counters["contentsBytes"] = static_cast<double>(contentsSize);
    state.counters["scriptBytes"] = static_cast<double>(scriptSize);
    // The script holds the contents, their quotes' escapes and at most 4 KiB of its own.
    state.counters["overheadBytes"] = static_cast<double>(scriptSize) - static_cast<double>(contentsSize + 3 * quotes);
    // Shell quoting turns each single quote into four characters, three more than before, so a
    // rule with two quotes adds 6 bytes. After an early break with no script built, the sizes are
    // zero and this adds no second error.
    if (scriptSize > contentsSize + 3 * quotes + 4096) state.SkipWithError("script larger than its contents + 4 KiB");
}
BENCHMARK(planAndWriteScriptForAMebibyte)->Unit(benchmark::kMillisecond);

// The script alone, from a plan made once: quoting and assembling 1 MiB.
void writeScriptForAMebibyte(benchmark::State& state) {
    // Planned before the loop, so parsing and encoding the settings stay out of the timing.
    const auto planned = RemoteSettings::plan(RemoteSettings::Change::hooks(AgentSource::claude),
                                              RemoteSettings::Action::install, largeSettings());
    if (!planned || !*planned) {
        state.SkipWithError("nothing planned");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RemoteSettings::writeScript(".claude/settings.json", "2882400018 1048576", **planned, nonce));
    }
}
BENCHMARK(writeScriptForAMebibyte)->Unit(benchmark::kMillisecond);

void roundTripUnderDash(benchmark::State& state) {
    // dash may exit before it has read the whole script. Ignoring the signal makes the write fail
    // with an error, which dash() handles, instead of ending the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "pirok-bench-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    fs::create_directories(home / ".claude");
    const auto file = home / ".claude" / "settings.json";
    const std::string original = largeSettings();
    const auto change = RemoteSettings::Change::hooks(AgentSource::claude);
    for (auto _ : state) {
        // Each iteration must start from the original file without a backup, or it would plan
        // against settings that already hold the hooks. Restoring them is not timed.
        state.PauseTiming();
        std::ofstream(file, std::ios::trunc | std::ios::binary) << original;
        fs::remove(home / ".claude" / "settings.json.pirok.bak");
        state.ResumeTiming();
        const auto read = dash(RemoteSettings::readScript(change.path(), nonce), home.string());
        const auto snapshot = RemoteSettings::snapshot(read.status, read.out, nonce);
        if (!snapshot) {
            state.SkipWithError("read failed");
            break;
        }
        const auto planned = RemoteSettings::plan(change, RemoteSettings::Action::install, snapshot->bytes);
        if (!planned || !*planned) {
            state.SkipWithError("nothing planned");
            break;
        }
        // The checksum from the read goes into the write script, tying the write to the contents
        // the plan was made from.
        const auto write = dash(RemoteSettings::writeScript(change.path(), snapshot->checksum, **planned, nonce),
                                home.string());
        if (RemoteSettings::writeFailure(write.status, write.out, nonce)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.counters["fileBytes"] = static_cast<double>(original.size());
    // Reached after a break as well, so a failed iteration leaves no folder behind.
    fs::remove_all(home);
}
// Much of the work is done in the child processes, whose processor time is not counted for this
// one, so wall time is measured.
BENCHMARK(roundTripUnderDash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
