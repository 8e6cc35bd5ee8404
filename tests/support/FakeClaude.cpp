/*
 * Writes a shell script that plays the claude command line program, so that a controller can run
 * whole turns against it. The script checks its arguments, takes the permission hook's URL and
 * token out of the settings file, saves the first input line and then prints the stream-json lines
 * of one scenario. Test and script talk through files in the folder RECORD, numbered by run: the
 * script leaves args-N and input-N there, some scenarios also started-N, and a test lets a waiting
 * run go on by making go-N. A run that the script cannot accept ends with status 64 and a reason
 * on standard error.
 */
#include "support/FakeClaude.h"

#include <sys/stat.h>

#include <fstream>

namespace pirok::testing {

namespace {

// The delimiter SH is needed because the script contains a closing parenthesis followed by a
// double quote, which would end a plain raw string. The #! must directly follow the opening
// parenthesis, as the kernel looks for it in the first two bytes of the file. FAKE_SCENARIO is
// split at spaces and run N plays word N: with "permission wait" the first run counts 0 + 1 and
// plays permission, the second plays wait, and a third fails. idle sleeps in steps of 0.02 s
// because the shell runs a trap only after its foreground command ends.
const char* const script = R"SH(#!/bin/sh
n=$(($(cat "$RECORD/turns" 2>/dev/null || echo 0) + 1))
echo "$n" > "$RECORD/turns"
printf '%s\n' "$@" > "$RECORD/args-$n"
echo $$ > "$RECORD/pid-$n"
printf '%s\n' "$PIROK_TASK" > "$RECORD/task-$n"
fail() { echo "fake claude: $*" >&2; exit 64; }

case "$*" in
"-p --input-format stream-json --output-format stream-json --verbose --include-partial-messages --permission-mode "*) ;;
*) fail "unexpected arguments: $*" ;;
esac
session=""; settings=""; previous=""
for a in "$@"; do
    case "$previous" in
    --session-id|--resume) session=$a ;;
    --settings) settings=$a ;;
    esac
    previous=$a
done
case "$*" in
*" --permission-prompts none --settings $settings") ;;
*) fail "no permission hook at the end: $*" ;;
esac
[ -n "$session" ] || fail "no session id"
[ -f "$settings" ] || fail "no settings file at $settings"
url=$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' "$settings")
token=$(sed -n 's/.*"X-Pirok-Permission":"\([^"]*\)".*/\1/p' "$settings")
[ -n "$url" ] && [ -n "$token" ] || fail "no permission hook in $settings"
IFS= read -r line || fail "no input line"
printf '%s\n' "$line" > "$RECORD/input-$n"
set -- $FAKE_SCENARIO
[ $# -ge "$n" ] || fail "no scenario for run $n"
eval "scenario=\${$n}"

say() { printf '%s\n' "$1"; }
init() {
    say '{"type":"system","subtype":"init","cwd":"'"$(pwd)"'","session_id":"'"$session"'","tools":["Bash","Read"],"mcp_servers":[],"model":"claude-fake","permissionMode":"default","slash_commands":[],"apiKeySource":"none","claude_code_version":"2.1.0","output_style":"default","agents":[],"skills":[],"plugins":[],"uuid":"u-init"}'
    say '{"type":"system","subtype":"status","status":"thinking","session_id":"'"$session"'","uuid":"u-s"}'
    say '{"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1767610800},"session_id":"'"$session"'"}'
}
delta() {
    say '{"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"'"$1"'"}},"session_id":"'"$session"'","parent_tool_use_id":null,"uuid":"u-d"}'
}
text() {
    say '{"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-fake","content":[{"type":"text","text":"'"$1"'"}],"stop_reason":null,"usage":{"input_tokens":3,"output_tokens":5}},"parent_tool_use_id":null,"session_id":"'"$session"'","uuid":"u-t"}'
}
tool() {  # id, name, input object
    say '{"type":"assistant","message":{"id":"msg_2","type":"message","role":"assistant","model":"claude-fake","content":[{"type":"tool_use","id":"'"$1"'","name":"'"$2"'","input":'"$3"'}],"stop_reason":"tool_use"},"parent_tool_use_id":null,"session_id":"'"$session"'","uuid":"u-u"}'
}
toolResult() {  # id, content, is_error
    say '{"type":"user","message":{"role":"user","content":[{"tool_use_id":"'"$1"'","type":"tool_result","content":"'"$2"'","is_error":'"$3"'}]},"parent_tool_use_id":null,"session_id":"'"$session"'","uuid":"u-r","tool_use_result":{"stdout":"","stderr":"","interrupted":false}}'
}
result() {
    say '{"type":"result","subtype":"success","is_error":false,"duration_ms":12,"duration_api_ms":10,"num_turns":1,"result":"'"$1"'","session_id":"'"$session"'","total_cost_usd":0.001,"usage":{"input_tokens":3},"permission_denials":[],"uuid":"u-end"}'
}
# As in stream-json input mode: it reads until its input is closed.
drain() { while IFS= read -r more; do printf '%s\n' "$more" >> "$RECORD/more-$n"; done; }
waitFor() {
    i=0
    while [ ! -e "$RECORD/$1" ]; do
        i=$((i + 1)); [ $i -gt 3000 ] && fail "nobody made $1"
        sleep 0.01
    done
}
idle() { i=0; while [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done; }
# Posts the permission request as claude's http hook does; the answer and its status are kept.
ask() {
    curl -s -o "$RECORD/answer-$n" -w '%{http_code}' -H "X-Pirok-Permission: ${1:-$token}" \
        -H 'Content-Type: application/json' --data-binary "$request" "$url" > "$RECORD/status-$n"
}
request='{"session_id":"'"$session"'","transcript_path":"/tmp/t.jsonl","cwd":"'"$(pwd)"'","permission_mode":"default","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"npm test","description":"Run the tests"},"permission_suggestions":[{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"npm test"},{"toolName":"Read"}],"behavior":"allow","destination":"localSettings"},{"type":"addDirectories","directories":["/srv/shared"],"destination":"session"}]}'

case "$scenario" in
text-tool)  # text, a tool call that waits for go-N before its result, more text, the result
    init
    delta 'Let me '
    delta 'look.'
    text 'Let me look.'
    tool toolu_1 Bash '{"command":"ls","description":"List the files"}'
    touch "$RECORD/started-$n"
    waitFor "go-$n"
    toolResult toolu_1 'a.txt\nb.txt' false
    delta 'Two files.'
    text 'Two files.'
    result 'Two files.'
    drain
    exit 0 ;;
silent)  # says nothing and waits, as a claude that thinks for long
    touch "$RECORD/started-$n"
    idle
    exit 0 ;;
wait)  # the result once go-N exists
    init
    touch "$RECORD/started-$n"
    waitFor "go-$n"
    text 'Done.'
    result 'Done.'
    drain
    exit 0 ;;
permission)  # asks to run "npm test" and goes on by the answer
    init
    tool toolu_2 Bash '{"command":"npm test"}'
    ask
    if grep -q '"allow"' "$RECORD/answer-$n"; then
        toolResult toolu_2 'ok' false
        result 'Tests pass.'
    else
        toolResult toolu_2 'The user denied this.' true
        result 'Not run.'
    fi
    drain
    exit 0 ;;
hold)  # asks, and ends when the answer comes after an interrupt
    trap 'echo int >> "$RECORD/signals-$n"' INT
    init
    tool toolu_3 Bash '{"command":"npm test"}'
    ask
    # The answer may come a moment before the interrupt: stay for it (5 s at most).
    i=0
    while [ ! -s "$RECORD/signals-$n" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    exit 130 ;;
stale-token)  # asks with a token that no turn holds, then ends normally
    init
    printf '%s\n' "$token" > "$RECORD/token-$n"
    ask 00000000-0000-4000-8000-000000000000
    result 'Refused.'
    drain
    exit 0 ;;
trap-int)  # notes SIGINT and goes on; ends on SIGTERM
    trap 'echo int >> "$RECORD/signals-$n"' INT
    trap 'echo term >> "$RECORD/signals-$n"; exit 143' TERM
    init
    touch "$RECORD/started-$n"
    idle
    exit 0 ;;
trap-both)  # notes SIGINT and SIGTERM and goes on, with a child of its own that does the same
    trap 'echo int >> "$RECORD/signals-$n"' INT
    trap 'echo term >> "$RECORD/signals-$n"' TERM
    ( trap '' INT TERM; sh -c 'echo $PPID' > "$RECORD/child-$n"; idle ) &
    init
    touch "$RECORD/started-$n"
    idle
    exit 0 ;;
trap-term)  # notes SIGTERM and goes on for a minute
    trap 'echo term >> "$RECORD/signals-$n"' TERM
    init
    touch "$RECORD/started-$n"
    idle
    exit 0 ;;
no-result)  # ends with status 3 and a few lines of standard error
    init
    printf 'warming up\nsomething broke\n\n' >&2
    exit 3 ;;
big-stderr)  # a megabyte of standard error, then its last words
    init
    head -c 1048576 /dev/zero | tr '\0' e >&2
    printf 'the last words\n' >&2
    exit 1 ;;
crash)  # dies of SIGSEGV in the middle of the turn
    init
    ulimit -c 0
    kill -SEGV $$ ;;
words)  # lines the chat does not know, then a reply
    init
    say '{"type":"mystery","x":1}'
    say '{"type":"system","subtype":"novel"}'
    say '{"type":"system","subtype":"novel"}'
    say 'not json'
    text 'Hi.'
    result 'Hi.'
    drain
    exit 0 ;;
esac
fail "unknown scenario $scenario"
)SH";

}  // namespace

// The script depends on the environment it is started with: RECORD must name a folder that already
// exists, since the script writes there without making it, FAKE_SCENARIO needs one word for each
// run, and PATH must reach curl for the scenarios that ask for a permission. The run number is
// read from the turns file and written back in two steps, so runs that share a RECORD get numbers
// of their own only when they start one after another. A fresh RECORD starts again at 1.
std::filesystem::path writeFakeClaude(const std::filesystem::path& folder) {
    // Missing parent folders are made too, and a folder that is already there is no error.
    std::filesystem::create_directories(folder);
    const auto path = folder / "claude";
    // The stream is a temporary that is destroyed at the end of this statement, so the script is
    // flushed and closed before anyone can start it; Linux refuses to execute a file that is still
    // open for writing. Opening truncates, so a second call for the same folder replaces the
    // script. A file made by a stream has no execute permission, which is why the mode is set
    // afterwards.
    std::ofstream(path) << script;
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace pirok::testing
