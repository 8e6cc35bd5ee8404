// Tests against remote machines in network namespaces of their own: the process first moves
// into a network namespace of its own, before Qt or anything else starts a thread. Without root
// the tests that need the namespaces skip themselves.
#include "support/ApplicationTestMain.h"
#include "support/RemoteTestBed.h"

#include <cstdio>

int main(int argc, char** argv) {
    return pirok::testing::runApplicationTests(argc, argv, "remote", [] {
        if (auto reason = pirok::testing::enterPrivateNetwork()) {
            std::fprintf(stderr, "no network namespace of our own (%s): the remote machines' tests skip\n",
                         reason->c_str());
        }
    });
}
