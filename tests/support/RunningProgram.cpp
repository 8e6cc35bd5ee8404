/*
 * Starts a program with its output on two pipes and collects what it writes into two buffers.
 * Reading goes through pump, which serves both pipes at once, so waiting for one stream doesn't
 * let the other fill up and block the program. nextLine, awaitError and wait each call pump in a
 * loop until their condition holds or their deadline passes. A descriptor of -1 marks a stream
 * that has ended, and status_ is set once the program has been reaped.
 */
#include "support/RunningProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace pirok::testing {

RunningProgram::RunningProgram(const std::string& path, const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // env holds pointers into these strings, so they must stay unchanged until execve. The given
    // map is the program's whole environment; nothing is inherited.
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment) envText.push_back(k + "=" + v);
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Standard input is empty, so a program that reads it gets end of file at once. If execve
        // fails, the child exits with 127.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execve(path.c_str(), args.data(), env.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    errFd_ = errPipe[0];
}

RunningProgram::~RunningProgram() {
    // Once status_ is set the pid has been reaped and may belong to another process, so it must
    // not be signalled.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int s = 0;
        ::waitpid(pid_, &s, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (errFd_ >= 0) ::close(errFd_);
}

void RunningProgram::pump(std::chrono::milliseconds limit) {
    // poll ignores negative descriptors, so an ended stream needs no special case here.
    pollfd fds[2] = {{out_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(limit.count())) <= 0) return;
    char buffer[4096];
    // POLLHUP may come without POLLIN when the writer has closed; reading then returns 0 and the
    // stream is marked as ended.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        const auto n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
            outBuffer_.append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(out_);
            out_ = -1;
        }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
        const auto n = ::read(errFd_, buffer, sizeof buffer);
        if (n > 0) {
            err_.append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(errFd_);
            errFd_ = -1;
        }
    }
}

std::optional<std::string> RunningProgram::nextLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines are served before the time is checked. From "ab\ncd" this returns "ab"
        // and keeps "cd" until its line feed arrives.
        if (const auto end = outBuffer_.find('\n'); end != std::string::npos) {
            std::string line = outBuffer_.substr(0, end);
            outBuffer_.erase(0, end + 1);
            return line;
        }
        // Worked out anew each round, as pump also returns early for error output or part of a
        // line.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || (out_ < 0 && errFd_ < 0)) return std::nullopt;
        if (out_ < 0) return std::nullopt;
        pump(left);
    }
}

bool RunningProgram::awaitError(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search covers all error output so far, so text that arrived before the call counts at
    // once.
    while (err_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || errFd_ < 0) return err_.find(text) != std::string::npos;
        pump(left);
    }
    return true;
}

std::optional<int> RunningProgram::wait(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so later calls return the kept status.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int s = 0;
        const pid_t r = ::waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
            status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            // Drain what is left in the pipes.
            while (out_ >= 0 || errFd_ >= 0) pump(std::chrono::milliseconds(100));
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Paces the checks for the exit and keeps the pipes emptied, so a program with much output
        // can reach its end.
        pump(std::chrono::milliseconds(20));
    }
}

void RunningProgram::signal(int number) const {
    if (!status_ && pid_ > 0) ::kill(pid_, number);
}

}  // namespace pirok::testing
