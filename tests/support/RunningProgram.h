#pragma once
// A program started for one test with its standard output and error on pipes, read line by
// line as they arrive; stopped and reaped when the value goes away.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pirok::testing {

class RunningProgram {
public:
    RunningProgram(const std::string& path, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The next complete line of standard output (without its line feed), or none when the time
    // ran out or the output ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads standard error until a line containing `text` arrived; false when the time ran out.
    bool awaitError(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Everything read from standard error so far.
    const std::string& errorOutput() const { return err_; }
    // Waits for the exit; the exit code, 128 + signal, or none when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void signal(int number) const;

private:
    void pump(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int out_ = -1;
    int errFd_ = -1;
    std::string outBuffer_;
    std::string err_;
    std::optional<int> status_;
};

}  // namespace pirok::testing
