/*
 * Runs a child program over three pipes, with a fourth that holds it back between fork and exec,
 * and finds the processes of a group through /proc. One poll loop serves all the streams, so that
 * neither side gets stuck on a full pipe, and the child is reaped after it. psOfGroups joins the
 * two halves: the pids found in /proc go to a ps started by runProcess.
 */
#include "support/Process.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace pirok::testing {

namespace {

// Leaves -1 behind, which the poll loop takes for closed and which makes a second call harmless.
void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::map<std::string, std::string> environmentMap(const std::vector<std::string>& entries) {
    std::map<std::string, std::string> result;
    for (const std::string& entry : entries) {
        const auto eq = entry.find('=');
        // Only the first '=' splits, so "A=b=c" gives A the value "b=c". An entry without '=' is
        // dropped, and a later duplicate replaces the earlier value.
        if (eq != std::string::npos) result[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return result;
}

std::map<std::string, std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    return environmentMap(entries);
}

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& environment,
                         const std::function<void(pid_t)>& beforeExec) {
    // Writing to a child that has stopped reading now fails with EPIPE instead of killing the
    // test. The setting stays for the whole process, and the child undoes it because an ignored
    // signal survives exec.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2], go[2];
    // Without close-on-exec the program would keep a write end of its own input open and never see
    // end of file. The copies dup2 makes on 0 to 2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(go, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::close(go[1]);
        // The read ends when the parent closes the last write end of `go`; the child has closed
        // its own copy, or it would wait for itself.
        char ready = 0;
        while (::read(go[0], &ready, 1) < 0 && errno == EINTR) {
        }
        ::execve(path.c_str(), args.data(), envs.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(go[0]);
    if (beforeExec) beforeExec(pid);
    ::close(go[1]);  // the child goes on
    int inFd = in[1], outFd = out[0], errFd = err[0];
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    if (input.empty()) closeQuietly(inFd);

    ProcessResult result;
    std::size_t written = 0;
    char buffer[65536];
    // The loop lasts until both outputs reach end of file, not until the child exits, so a
    // descendant that holds them open prolongs it.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                // The pipe may take only a part: of 100000 bytes a first write may accept 65536,
                // and the next one goes on from there.
                const auto n = ::write(inFd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) closeQuietly(inFd);  // the reader is gone
                if (written == input.size()) closeQuietly(inFd);
            } else {
                int& fd = fds[i].fd == outFd ? outFd : errFd;
                std::string& sink = fds[i].fd == outFd ? result.out : result.err;
                const auto n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    sink.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    closeQuietly(fd);
                }
            }
        }
    }
    closeQuietly(inFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 3 stays 3, and an end by SIGKILL (9) gives 137. A program that could not be
    // executed gives 127.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<pid_t> liveProcessesInGroup(pid_t group) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends meanwhile reads as empty.
        const std::string stat = readFile(entry.path() / "stat");
        // The command name may itself contain spaces and parentheses, so the fields count from the
        // last ')': "7 (a) b) S 1 7" gives state S, parent 1, group 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0, processGroup = 0;
        fields >> state >> parent >> processGroup;
        if (processGroup == group && state != "Z") out.push_back(std::stoi(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string psOfGroups(const std::vector<pid_t>& groups) {
    std::string list;
    for (const pid_t group : groups) {
        for (const pid_t pid : liveProcessesInGroup(group)) list += (list.empty() ? "" : ",") + std::to_string(pid);
    }
    const std::string columns = "pid,pgid,ppid,stat,args";
    if (list.empty()) {  // the heading of a listing of this process
        // Without pids there is nothing to pass to -p, so ps lists the test process and the text
        // is cut after its first line.
        const std::string self = runProcess("/bin/ps", {"ps", "-o", columns, "-p", std::to_string(::getpid())}, "",
                                            currentEnvironment())
                                     .out;
        return self.substr(0, self.find('\n') + 1);
    }
    return runProcess("/bin/ps", {"ps", "-o", columns, "-p", list}, "", currentEnvironment()).out;
}

}  // namespace pirok::testing
