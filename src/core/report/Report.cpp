/*
 * Builds the text of the terminal reports from signals, usage reports and the machine
 * configuration; the lines are returned or appended, and printing is left to the caller.
 * Percentages go through percentText, which falls back on shortest for values it cannot round to
 * an integer, and dates go through date. The functions share no state and need no order of calls;
 * unreadableFolderLine is the one that looks at the disk.
 */
#include "core/report/Report.h"

#include "core/base/Files.h"
#include "core/text/ISO8601.h"
#include "core/shell/LaunchSettings.h"
#include "core/text/Text.h"

#include <charconv>
#include <cmath>

namespace pirok::Report {

namespace {

std::string safe(std::string_view s) { return text::escapedControls(s); }

// The shortest decimal text that reads back to the value, with ".0" for whole numbers.
std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Enough for the fixed form of the smallest values: a double near 1e-308 can take more than
    // 320 characters. Large values stay short because they use the exponent form.
    char buffer[400];
    // Plain digits below 1e16, the exponent form from there on.
    const auto format = std::fabs(value) < 1e16 ? std::chars_format::fixed : std::chars_format::scientific;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string s(buffer, end);
    // 3 is written "3" and becomes "3.0", while 1e16 is written "1e+16" and stays, as it already
    // holds an "e".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::optional<double> captureWindow(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--capture") continue;
        if (i + 1 < arguments.size()) {
            // A number out of range does not make the search go on: "--capture 0 --capture 60"
            // gives the default of 30. NaN fails the comparisons and gives the default too.
            if (auto n = LaunchSettings::number(arguments[i + 1]); n && *n > 0 && *n <= 86400) return *n;
        }
        return defaultCaptureWindow;
    }
    return std::nullopt;
}

std::string percentText(double value) {
    const double rounded = std::round(value);  // halves away from zero
    // The bound keeps the integer conversion defined and lets NaN and infinity through to
    // shortest. Values past it are written unrounded: 3000000000.5 gives "3000000000.5%". The
    // conversion also drops the sign of a negative zero, so -0.4 gives "0%".
    if (std::isfinite(rounded) && std::fabs(rounded) < 2147483647.0) {
        return std::to_string(static_cast<long long>(rounded)) + "%";
    }
    return shortest(value) + "%";
}

std::optional<std::string> unreadableFolderLine(const std::filesystem::path& folder) {
    const auto listed = files::list(folder);
    if (listed || listed.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return "unreadable folder: " + safe(folder.string()) + " (" + listed.error().message() + ")";
}

std::string date(Date d) { return iso8601::write(d); }

std::string noAnswerWithin(double seconds) { return "no answer within " + shortest(seconds) + " s"; }

// What the line already holds stays in front, so a caller that reuses the string must clear it
// between sessions.
void appendListLine(std::string& line, const Signal& signal, const std::optional<std::string>& host) {
    const auto escaped = [&line](std::string_view s) { text::appendEscapedControls(line, s); };
    const std::string_view phase = rawValue(signal.phase);
    line += "  ";
    line += phase;
    // Pads the phase to eight columns: five letters get three spaces. The test is needed because
    // the sizes are unsigned and 8 - size would wrap for a longer phase.
    line.append(phase.size() < 8 ? 8 - phase.size() : 0, ' ');
    line += ' ';
    escaped(signal.label);
    if (signal.rawStatus) {
        line += " (raw: ";
        escaped(*signal.rawStatus);
        line += ')';
    }
    // This arrow is written even without a detail; the host and machine parts appear only when
    // there is a value.
    line += "  \u2190 ";
    if (signal.detail) escaped(*signal.detail);
    if (host) {
        line += "  \u2192 ";
        escaped(*host);
    }
    if (signal.machine) {
        line += "  @ ";
        escaped(signal.machine->name);
        if (!signal.machine->reachable()) line += " (not reachable)";
    }
}

std::string listLine(const Signal& signal, const std::optional<std::string>& host) {
    std::string line;
    appendListLine(line, signal, host);
    return line;
}

std::string usageLine(const Signal& signal) {
    std::string line = "  usage    ";
    if (signal.usage) {
        line += safe(signal.usage->group) + " " + std::to_string(signal.usage->windowMinutes) + "m";
    } else {
        line += safe(signal.entity) + " (no window)";
    }
    line += "  ";
    // progress is a fraction, so 0.43 reads "43%". A missing value gives a dash, to keep it apart
    // from a real 0%.
    line += signal.progress ? percentText(*signal.progress * 100) : std::string("\u2014");
    if (signal.usage) line += "  resets " + date(signal.usage->resetsAt);
    line += "  seen " + date(signal.updatedAt);
    line += "  (" + std::string(rawValue(signal.fidelity)) + ")";
    return line;
}

std::string usageCaptureLine(const UsageReport& report) {
    std::string line = "  usage    claude  ";
    if (report.windows.empty()) {
        line += "no windows";
    } else {
        for (std::size_t i = 0; i < report.windows.size(); ++i) {
            if (i > 0) line += ", ";
            // usedPercent is already a percentage and, unlike progress in usageLine, is not
            // multiplied by 100.
            line += std::to_string(report.windows[i].minutes) + "m " + percentText(report.windows[i].usedPercent);
        }
    }
    if (!report.unrecognizedWindows.empty()) {
        line += "  (unrecognised: ";
        bool first = true;
        for (const auto& name : report.unrecognizedWindows) {  // a std::set: already ascending
            if (!first) line += ", ";
            line += safe(name);
            first = false;
        }
        // Names a and b with three omitted read "(unrecognised: a, b and 3 more)".
        if (report.unrecognizedOmitted > 0) line += " and " + std::to_string(report.unrecognizedOmitted) + " more";
        line += ")";
    }
    return line;
}

std::vector<std::string> remoteMachineLines(const RemoteMachine::Configuration& configuration,
                                            const Environment& environment) {
    std::vector<std::string> lines;
    if (!configuration.machines.empty()) {
        lines.push_back("remote machines: " + std::to_string(configuration.machines.size()) + " (from " +
                        (configuration.fromEnvironment ? "PIROK_MACHINES" : "remote.machines") + ")");
        for (const auto& m : configuration.machines) {
            lines.push_back("  machine  " + safe(m.name()) + "  \u2192 " + safe(m.target) +
                            "  \u00b7  tunnel: held by the running app, see its stderr");
        }
    } else {
        std::string line = "remote machines: none";
        auto port = environment.find("PIROK_PORT");
        // The hint needs a PIROK_PORT that is not empty and no PIROK_MACHINES at all; a
        // PIROK_MACHINES that is set but empty already suppresses it.
        if (port != environment.end() && !port->second.empty() && !environment.contains("PIROK_MACHINES")) {
            line += " (PIROK_PORT is set without PIROK_MACHINES: no tunnel is opened)";
        }
        lines.push_back(line);
    }
    // Runs for both forms above, so a variable with nothing but bad entries gives "remote
    // machines: none" followed by one line for each entry.
    for (const auto& entry : configuration.rejected) {
        lines.push_back("  PIROK_MACHINES entry " + safe(entry) + " ignored: not a usable ssh target");
    }
    return lines;
}

}  // namespace pirok::Report
