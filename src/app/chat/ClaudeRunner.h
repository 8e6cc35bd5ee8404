#pragma once
// One `claude` process for one turn of a chat: started with the turn's arguments, working
// folder and environment, the turn's standard-input line written and the input kept open until
// the owner closes it (after the turn's result), every chunk of standard output handed on, the
// last bytes of standard error kept, the end reported once with the status and that tail, and
// the process stopped on request (SIGINT, then SIGTERM after a grace).
//
// Everything runs on the owner's thread (the main thread): output chunks, the end and the
// delayed terminate check arrive through its event loop. The input line is written without
// blocking, and the input closes only after the bytes queued before.
#include "app/platform/ChildProcess.h"
#include "core/base/Date.h"
#include "core/base/Environment.h"

#include <QObject>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pirok {

class StderrTail;

class ClaudeRunner : public QObject {
public:
    using OnOutput = std::function<void(std::string_view chunk)>;
    // The exit code (or the number of the signal that ended the process) and the standard-error
    // tail as text.
    using OnExit = std::function<void(int status, const std::string& errors)>;

    static constexpr TimeInterval interruptGrace = 5.0;  // SIGINT, SIGTERM, then SIGKILL, this far apart
    static constexpr TimeInterval endGrace = 1.0;        // pipes held open after the exit

    // `executable`: the program's absolute path. `arguments`, `input`, `additions` and
    // `directory`: the turn's command line, standard-input line, environment variables and
    // working folder. `path`: the PATH the locator read from the login shell, or none.
    // `environment`: the application's own. Nothing runs yet.
    ClaudeRunner(std::string executable, std::vector<std::string> arguments, std::string input, Environment additions,
                 std::string directory, std::optional<std::string> path, Environment environment, OnOutput onOutput,
                 OnExit onExit, QObject* parent = nullptr);
    ~ClaudeRunner() override;

    // The environment `claude` sees: the application's, then the turn's variables (which win),
    // then PATH from the login shell when it was read.
    static Environment childEnvironment(const Environment& environment, const Environment& additions,
                                        const std::optional<std::string>& path);

    // Starts the program and writes the input line. Nothing when it started; otherwise the text
    // of the launch failure, and no callback will follow. Once per runner.
    std::optional<std::string> run();
    // Closes the program's standard input after the bytes queued before.
    void closeInput();
    // Stops the turn: when the program runs, SIGINT and the input closed, SIGTERM after the
    // grace if it still runs then, and SIGKILL to its process group after one more grace (also
    // when this runner has been dropped meanwhile); otherwise only the input is closed.
    void interrupt();
    // SIGTERM when the program runs (the application's quit).
    void terminate();

    bool isRunning() const;
    // The process id once started, else -1.
    pid_t pid() const;

    // For tests: the wait between SIGINT and SIGTERM.
    void setInterruptGrace(TimeInterval grace) { grace_ = grace; }

private:
    ChildProcess::Options options_;
    std::string input_;
    std::shared_ptr<const OnOutput> onOutput_;
    std::shared_ptr<const OnExit> onExit_;
    std::shared_ptr<StderrTail> tail_;
    std::shared_ptr<ChildProcess> child_;
    TimeInterval grace_ = interruptGrace;
};

}  // namespace pirok
