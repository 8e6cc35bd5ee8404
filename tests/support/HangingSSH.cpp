/*
 * Writes an executable shell script that plays ssh and reads back the pids it appends to a file
 * both sides know.
 */
#include "support/HangingSSH.h"

#include <sys/stat.h>

#include <sstream>
#include <string>

namespace pirok::testing {

HangingSSH::HangingSSH(const TempDir& dir) : started(dir / "ssh-jobs") {
    // The spaces put around $* let -R match as a whole argument even in first or last place.
    program = dir.write("stand-in-ssh",
                        "#!/bin/sh\n"
                        "case \" $* \" in *\" -R \"*) exec cat > /dev/null ;; esac\n"
                        "echo $$ >> '" +
                            started.string() +
                            "'\n"
                            "sleep 600 &\n"
                            "wait\n");
    ::chmod(program.c_str(), 0755);
}

std::vector<pid_t> HangingSSH::jobGroups() const {
    std::vector<pid_t> out;
    std::istringstream lines(readFile(started));
    for (pid_t pid = 0; lines >> pid;) out.push_back(pid);
    return out;
}

}  // namespace pirok::testing
