#pragma once
// Carries out a job of settings edits on one remote machine: for every change it reads the
// agent's settings file with the read script, plans the new contents with the local editors
// and writes them with the write script, each script through an `ssh` run of its own. Jobs run
// one at a time, whatever their machine, on a thread of their own ("pirok.remote-installer");
// at most one job per machine is in flight; results come back on the main thread.
//
// Every `ssh` run has a deadline: past it the run gets SIGTERM, SIGKILL `killAfter` later if it
// is still there, and counts as unreachable, so one hung connection never holds up the jobs of
// every machine. At the application's end stopAll() ends the runs at once.
// Qt's headers first: moc cannot read <compare> when it comes before them.
#include <QObject>

#include "core/base/Date.h"
#include "core/remote/RemoteSettings.h"
#include "core/settings/SettingsFile.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pirok {

class SerialQueue;
class RemoteInstallerRuns;

struct RemoteInstallerLimits {
    TimeInterval deadline = 120;  // for one ssh run
    TimeInterval killAfter = 5;   // after the SIGTERM of a run past its deadline
};

class RemoteInstaller : public QObject {
    Q_OBJECT
public:
    using Result = std::expected<SettingsFile::Outcome, RemoteSettings::Failure>;
    using Results = std::vector<std::pair<RemoteSettings::Change, Result>>;
    using Completion = std::function<void(const Results&)>;
    using BeforeWrite = std::function<void(const RemoteSettings::Change&)>;

    using Limits = RemoteInstallerLimits;

    static constexpr const char* queueLabel = "pirok.remote-installer";

    // How one ssh run ended.
    struct Run {
        std::string output;  // all of standard output
        int status = 0;      // the exit code; 255 when a signal ended ssh
        bool timedOut = false;
    };
    // Why ssh did not run: the system's reason it could not be started (`launch`), or the
    // application's end.
    struct NotRun {
        std::string text;
        bool launch = false;
    };
    // Runs ssh with the arguments and the script on its standard input, reading standard output
    // to its end and draining standard error meanwhile, so that no pipe can fill and block it.
    // ssh leads a session (and process group) of its own; while it runs its pid is in `runs`,
    // when given, and once `runs` is stopped no ssh is started.
    static std::expected<Run, NotRun> runScript(const std::string& sshPath, const std::vector<std::string>& arguments,
                                                const std::string& script, Limits limits,
                                                RemoteInstallerRuns* runs = nullptr);

    explicit RemoteInstaller(std::string sshPath, Limits limits = {}, QObject* parent = nullptr);
    // A job under way, and every job queued, still runs to its end and calls its completion.
    ~RemoteInstaller() override;

    // On the main thread. False, and nothing else, when the machine already has a job in
    // flight; otherwise the job is queued and its completion is called once, on the main
    // thread, after the machine has left `busy`.
    bool run(std::vector<RemoteSettings::Change> changes, RemoteSettings::Action action, const std::string& machine,
             const std::string& target, Completion completion);

    // At the application's end: every ssh run in flight gets SIGTERM with its whole process
    // group, and no other is started, so the job under way and every job queued end as
    // unreachable. Their completions still come, should the event loop run on. Main thread.
    void stopAll();

    // The ssh runs in flight: the process groups that stopAll would end. Any thread.
    std::size_t runsInFlight() const;

    // The machines with a job in flight; main thread only.
    const std::set<std::string>& busy() const { return busy_; }

    // Called on the installer's thread with the change whose write script is about to run.
    // The one in force when a job is asked for is the one that job uses.
    BeforeWrite beforeWrite;

    const std::string& sshPath() const { return sshPath_; }

private:
    std::string sshPath_;
    Limits limits_;
    std::set<std::string> busy_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<RemoteInstallerRuns> runs_;
};

}  // namespace pirok
