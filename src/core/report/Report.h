#pragma once
// The lines of the terminal reports (`pirok --list`, `pirok --capture [seconds]`). Every line
// that carries outside text (labels, folders, statuses, names) has its control characters
// written as \xNN so that a session file or a post cannot drive the terminal.
#include "core/remote/RemoteMachine.h"
#include "core/base/Environment.h"
#include "core/model/Signal.h"
#include "core/model/UsageReport.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pirok::Report {

inline constexpr double defaultCaptureWindow = 30;

// The capture window of the arguments: none without "--capture"; the number after the first
// "--capture" when 0 < n <= 86400, else the default.
std::optional<double> captureWindow(const std::vector<std::string>& arguments);
// Whether the arguments ask for a report (--list, or a capture).
bool wantsReport(const std::vector<std::string>& arguments);

// A percentage rounded half away from zero, e.g. "43%".
std::string percentText(double value);
// One session line; `host` is the host's diagnostic text, when it was looked up.
std::string listLine(const Signal& signal, const std::optional<std::string>& host);
// The same line appended to `line`, whose room a caller printing many lines keeps.
void appendListLine(std::string& line, const Signal& signal, const std::optional<std::string>& host);
// One usage-window line.
std::string usageLine(const Signal& signal);
// The capture line of a status-line post.
std::string usageCaptureLine(const UsageReport& report);
std::vector<std::string> remoteMachineLines(const RemoteMachine::Configuration& configuration,
                                            const Environment& environment);
// The line for a folder the report reads that is there but cannot be listed, with the system's
// reason ("unreadable folder: /home/u/.claude/sessions (Permission denied)"); none when it lists
// or is not there at all.
std::optional<std::string> unreadableFolderLine(const std::filesystem::path& folder);
// A date as the report writes it: 2026-01-05T10:00:00Z.
std::string date(Date date);

// The port probe's reading when nothing at all came back within `seconds`, written with at
// least one fractional digit: "no answer within 3.0 s".
std::string noAnswerWithin(double seconds);

}  // namespace pirok::Report
