#pragma once
// A stand-in for the `claude` program in stream-json mode, for the chat engine's tests. It checks
// its command line (the fixed start, the permission hook and its settings file at the end),
// reads the turn's input line, and plays one scenario per run: the Nth word of FAKE_SCENARIO on
// its Nth run, counted in $RECORD/turns. It writes lines shaped like the real stream, posts
// permission requests with curl to the URL and with the token of its settings file, and leaves
// what it saw in $RECORD: args-N, input-N, pid-N, task-N, answer-N and status-N (of a permission
// request), signals-N (the signals it caught), started-N (once it is going). Files go-N and
// the like, made by the test, let it go on.
//
// Scenarios: text-tool, wait, permission, hold, stale-token, trap-int, trap-both, trap-term, no-result,
// big-stderr, crash, words. Each is described in the script.
#include <filesystem>

namespace pirok::testing {

// Writes the script as the executable file "claude" in the folder; its path.
std::filesystem::path writeFakeClaude(const std::filesystem::path& folder);

}  // namespace pirok::testing
