/* Hook posts as the agents make them, many at once (scripts/bench-process.sh): THREADS client
 * threads each post COUNT hook events to http://127.0.0.1:PORT/hook, every one on a new
 * connection as curl does, each thread for a session of its own going through its turn's events.
 * Once all are answered, one last request, a chat permission request with a token that names no
 * chat, is sent: the application answers it from its main thread, after every delivery before it
 * (they reach the main thread in order), so its answer marks the end of the whole path. Prints
 * "posts N seconds S rate R answeredRate A p50 P p99 Q failures F", the rate over the time until
 * the last answer, latencies in microseconds.
 * Usage: hook_load PORT THREADS COUNT */
#include "hook_exchange.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int port;
static int count;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int exchange(const char* request, size_t size) { return exchange_on(port, request, size, 30); }

static const char* const events[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PreToolUse", "PostToolUse",
                                     "Notification",     "PreToolUse", "PostToolUse", "Stop"};

struct Client {
    int index;
    double* latencies;
    int failures;
};

static void* client(void* argument) {
    struct Client* c = argument;
    char body[1024], request[2048];
    for (int i = 0; i < count; ++i) {
        const char* event = events[i % (int)(sizeof events / sizeof events[0])];
        const int length = snprintf(
            body, sizeof body,
            "{\"session_id\":\"5d3c9a6e-3f2b-4c1d-9e8f-%012d\",\"transcript_path\":\"/home/u/.claude/"
            "projects/-work-app-%d/s.jsonl\",\"cwd\":\"/work/app-%d\",\"permission_mode\":\"default\","
            "\"hook_event_name\":\"%s\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"npm test "
            "-- --watch=false\",\"description\":\"Run the tests\"},\"notification_type\":\"idle_prompt\","
            "\"tool_use_id\":\"toolu_01ABCDEFGHIJ%06d\"}",
            c->index, c->index, c->index, event, i);
        const int size = snprintf(
            request, sizeof request,
            "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n"
            "Content-Type: application/json\r\nX-Pirok-Task: \r\nX-Pirok-Pid: %d\r\n"
            "Content-Length: %d\r\n\r\n%s",
            port, (int)getpid(), length, body);
        const double before = now();
        if (!exchange(request, (size_t)size)) ++c->failures;
        c->latencies[i] = (now() - before) * 1e6;
    }
    return NULL;
}

static int ascending(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: hook_load PORT THREADS COUNT\n");
        return 2;
    }
    port = atoi(argv[1]);
    const int threads = atoi(argv[2]);
    count = atoi(argv[3]);
    const int total = threads * count;
    double* latencies = calloc((size_t)total, sizeof(double));
    struct Client* clients = calloc((size_t)threads, sizeof(struct Client));
    pthread_t* ids = calloc((size_t)threads, sizeof(pthread_t));
    const double start = now();
    for (int t = 0; t < threads; ++t) {
        clients[t].index = t;
        clients[t].latencies = latencies + (size_t)t * (size_t)count;
        pthread_create(&ids[t], NULL, client, &clients[t]);
    }
    int failures = 0;
    for (int t = 0; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        failures += clients[t].failures;
    }
    const double answered = now() - start;
    static const char marker[] =
        "POST /permission HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Pirok-Permission: "
        "no-such-chat\r\nContent-Length: 88\r\n\r\n"
        "{\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls\"}}";
    if (!exchange(marker, sizeof marker - 1)) ++failures;
    const double seconds = now() - start;
    qsort(latencies, (size_t)total, sizeof(double), ascending);
    printf("posts %d seconds %.3f rate %.0f answeredRate %.0f p50 %.1f p99 %.1f failures %d\n", total, seconds,
           total / seconds, total / answered, latencies[total / 2], latencies[(size_t)total * 99 / 100], failures);
    return 0;
}
