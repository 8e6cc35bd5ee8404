#pragma once
// `pirok --list`, on the standard library alone: the launcher prints it in its own process,
// loading no Qt. The capture report (ReportMode) prints the same sections around its capture.
#include "core/base/Environment.h"
#include "core/endpoint/LocalAPI.h"

#include <cstdint>
#include <string>

namespace pirok::ListReport {

// One line to standard output.
void print(const std::string& line);

// The sessions with their hosts, the usage windows, the reload time and the counts of what the
// providers could not read.
void printSignals(const Environment& environment);

// The endpoint's port from the environment; a PIROK_PORT that is set but unusable is printed.
LocalAPI::PortChoice printPort(const Environment& environment);
// "hook endpoint: 127.0.0.1:PORT  ·  " and what answers on the port.
void printProbe(std::uint16_t port);

// The configured remote machines: from PIROK_MACHINES, else the user's defaults file.
void printRemoteMachines(const Environment& environment);

// The whole `--list` report of the process environment; returns the exit status, 0.
int run();

}  // namespace pirok::ListReport
