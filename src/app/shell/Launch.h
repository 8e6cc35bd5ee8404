#pragma once
// The desktop application's entry: checks for a display, starts the local endpoint, makes the
// QApplication, starts, runs and terminates the controller; SIGTERM, SIGINT and SIGHUP end it
// as a quit does. Returns the process's exit status.

namespace pirok {

int launch(int argc, char** argv);

}  // namespace pirok
