/*
 * Prints a plain-text report of sessions, usage, the local endpoint and the remote machines to
 * standard output. Two providers fill a registry in one timed reload, and the session and usage
 * lines come from a single snapshot taken after it. What could not be read is asked of the
 * providers themselves, which keep those counts from the reload, so these lines must follow it.
 * All lines go through one buffered print; the signals and the machines sections flush at their
 * end.
 */
#include "app/shell/ListReport.h"

#include "app/platform/FolderWork.h"
#include "app/platform/LinuxPlatform.h"
#include "app/platform/LiveSessionHost.h"
#include "app/platform/ProcessEnvironment.h"
#include "app/shell/HealthProbe.h"
#include "core/base/Files.h"
#include "core/endpoint/LocalAPI.h"
#include "core/model/Registry.h"
#include "core/providers/CodexUsageProvider.h"
#include "core/providers/SessionsProvider.h"
#include "core/remote/RemoteMachine.h"
#include "core/report/Report.h"
#include "core/settings/IniFile.h"
#include "core/shell/LaunchSettings.h"
#include "core/text/Text.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

#include <unistd.h>

namespace pirok::ListReport {

namespace {

constexpr unsigned walkThreads = 3;

}  // namespace

// Writes by length, not up to a null byte, so a line with an embedded null comes out whole. The
// text stays in stdout's buffer until a section flushes it.
void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void printSignals(const Environment& environment) {
    const auto user = currentUser(environment);
    const auto directory = LaunchSettings::sessionsDirectory(environment, user);

    // Each process's stat is read once for the whole report: the session files' provider asks
    // whether a session's process runs and since when, and the look-up of its host then asks for
    // its parent and how many bytes its arguments take.
    auto stats = std::make_shared<std::unordered_map<std::int32_t, std::optional<procfs::ProcessStat>>>();
    // A failed read is cached as well, as an empty optional, so a process that is gone is not
    // looked up again and looks the same to both users. Copies of this function share one map
    // through the shared pointer. The map has no lock, so calls must not overlap.
    const auto stat = [stats](std::int32_t pid) {
        auto found = stats->find(pid);
        if (found == stats->end()) found = stats->emplace(pid, procfs::readStat(pid)).first;
        return found->second;
    };

    Registry registry;
    auto sessions = std::make_shared<SessionsProvider>(directory, linuxPlatform(stat),
                                                       [] { return std::set<std::string>(); });
    // The walk of Codex's day folders waits on the disk folder by folder when they are not in
    // memory: then a few read at once. A warm walk stays on this thread, where more threads would
    // shorten it little and cost more CPU than they save.
    const auto home = LaunchSettings::resolvedHome(environment, user);
    auto codex = std::make_shared<CodexUsageProvider>(
        home,
        [](std::size_t count, const std::function<void(std::size_t)>& work) { onThreads(count, work, walkThreads); });
    // The registry gets the providers, but both pointers are kept here: the failure and count
    // lines further down ask the same objects.
    registry.registerProvider(sessions);
    registry.registerProvider(codex);

    // Only the reload is timed; building the snapshot and finding the hosts are left out of the
    // figure. The steady clock keeps a change of the system time from distorting it.
    const auto reloadStart = std::chrono::steady_clock::now();
    registry.reload();
    const auto reloadTime = std::chrono::steady_clock::now() - reloadStart;
    const Registry::Snapshot snapshot(registry.signals());

    // The directory can hold any character a path allows; escaping its control characters keeps a
    // line break in a name from splitting the report line.
    print("provider: " + sessions->id() + "  \u00b7  directory: " + text::escapedControls(directory.string()));
    if (const auto line = Report::unreadableFolderLine(directory)) print(*line);
    print("live sessions: " + std::to_string(snapshot.ordered.size()) + "  \u00b7  aggregate: " +
          std::string(rawValue(snapshot.aggregate)) + "  \u00b7  hasLive: " + (snapshot.hasLive ? "true" : "false"));
    // One probe for every session: their walks share most of their ancestors.
    LiveSessionHostOptions options;
    options.environment = environment;
    options.stat = stat;
    const auto probe = SessionHost::memoized(liveSessionHostProbe(std::move(options)));
    std::string sessionLine;  // one text for every session's line
    for (const auto& signal : snapshot.ordered) {
        // A signal without activity, or whose activity has no pid, has no process to start from.
        // It gets the NotFound host, so its line is still printed, with that host's diagnostic.
        const auto pid = signal.activity ? signal.activity->pid : std::nullopt;
        const auto host = pid ? SessionHost::resolve(*pid, probe) : SessionHost(SessionHost::NotFound{});
        // Emptied for each session because appendListLine adds to what is there; the text's memory
        // is reused for the next line.
        sessionLine.clear();
        Report::appendListLine(sessionLine, signal, host.diagnostic());
        print(sessionLine);
    }
    for (const auto& signal : snapshot.usage) print(Report::usageLine(signal));
    if (const auto line = Report::unreadableFolderLine(CodexUsageProvider::sessionsDirectory(home))) print(*line);
    // A failed read and usable signals can occur together: the usage lines above may then come
    // from an earlier reading, which the added words tell the reader.
    if (codex->lastReadFailed()) {
        std::string line = "codex usage: unreadable (format may have drifted)";
        if (!codex->currentSignals().empty()) line += "; showing the last good reading";
        print(line);
    }
    // Nanoseconds divided by 1e6 give milliseconds with their fraction: 12,345,678 ns prints as
    // 12.3 ms.
    char reload[64];
    std::snprintf(reload, sizeof reload, "usage reload: %.1f ms",
                  static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(reloadTime).count()) / 1e6);
    print(reload);
    // The statuses are copied so that they can be sorted, which gives the same line for the same
    // set. The separator goes before every entry but the first: two entries a and b give "a, b".
    if (const auto& statuses = sessions->unrecognizedStatuses(); !statuses.empty()) {
        std::vector<std::string> sorted(statuses.begin(), statuses.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return text::less(a, b); });
        std::string line = "unrecognised status: ";
        for (std::size_t i = 0; i < sorted.size(); ++i) line += (i ? ", " : "") + text::escapedControls(sorted[i]);
        print(line);
    }
    if (auto n = sessions->recordsMissingUpdatedAt(); n > 0) {
        print("records with unreadable updatedAt: " + std::to_string(n) + " (format may have drifted)");
    }
    if (auto n = sessions->recordsMissingStatusUpdatedAt(); n > 0) {
        print("records with unreadable statusUpdatedAt: " + std::to_string(n) + " (format may have drifted)");
    }
    if (auto n = sessions->recordsUnparseable(); n > 0) {
        print("records that could not be parsed: " + std::to_string(n) + " (format may have drifted)");
    }
    // Flushed here so that this section is out before run goes on to probe the port.
    std::fflush(stdout);
}

// Without a readable defaults file, stored stays empty and the configuration is worked out from
// the environment alone.
void printRemoteMachines(const Environment& environment) {
    std::optional<std::string> stored;
    if (const auto text = files::read(IniFile::userDefaultsFile(environment))) {
        stored = IniFile::byteArray(*text, RemoteMachine::storageKey);
    }
    const auto configuration = RemoteMachine::configuration(environment, stored);
    for (const auto& line : Report::remoteMachineLines(configuration, environment)) print(line);
    std::fflush(stdout);
}

// Only a refused override is printed here. The choice is returned in either case, so the caller
// goes on with the port it holds.
LocalAPI::PortChoice printPort(const Environment& environment) {
    auto choice = LocalAPI::resolvePort(environment);
    if (choice.rejectedOverride) {
        print("PIROK_PORT=" + text::escapedControls(*choice.rejectedOverride) + " ignored: not a usable port number");
    }
    return choice;
}

void printProbe(std::uint16_t port) {
    print("hook endpoint: 127.0.0.1:" + std::to_string(port) + "  \u00b7  " + HealthProbe::probe(port, 1));
}

// With SIGPIPE ignored, writing to a closed pipe or socket returns an error instead of ending the
// process. printPort runs before printProbe, as its argument, so a note about an ignored port
// stands above the endpoint line. Both lines are flushed by the machines section that follows.
int run() {
    std::signal(SIGPIPE, SIG_IGN);
    const Environment environment = processEnvironment();
    printSignals(environment);
    printProbe(printPort(environment).port);
    printRemoteMachines(environment);
    return 0;
}

}  // namespace pirok::ListReport
