/* Start-up figures measured by one long-lived poller, so that the measurement does not start a
 * process per probe beside the program it times.
 *   start_probe health PORT -- PROGRAM ARGS…   from exec to GET /health answered on 127.0.0.1:PORT
 *   start_probe window -- PROGRAM ARGS…        from exec to the program's first viewable window
 *                                              (_NET_WM_PID, on $DISPLAY)
 * prints the time in milliseconds, then ends the program (SIGTERM) and waits for it.
 *   start_probe health PORT --pid PID          waits for an already started process (prints the
 *                                              wait) and leaves it running.
 * The window is not looked for by walking the window tree in a loop: a walk costs a round trip
 * per window, so the map would be seen only some milliseconds late, and later still while the
 * program keeps the X server busy. The probe listens instead for the creation, the property
 * changes and the mapping of the windows on the root and in the frames a window manager makes,
 * and asks only the program's own windows whether they are viewable, when something was mapped. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void pause_briefly(void) {
    struct timespec t = {0, 500000}; /* 0.5 ms */
    nanosleep(&t, NULL);
}

/* Whether GET /health on the port gets an HTTP 200 answer. */
static int health_answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = 0;
    if (connect(fd, (struct sockaddr*)&a, sizeof a) == 0) {
        static const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof request - 1)) {
            char answer[64] = {0};
            size_t got = 0;
            struct pollfd p = {fd, POLLIN, 0};
            while (got < sizeof answer - 1 && poll(&p, 1, 2000) > 0) {
                ssize_t n = recv(fd, answer + got, sizeof answer - 1 - got, 0);
                if (n <= 0) break;
                got += (size_t)n;
                if (strstr(answer, "\r\n")) break;
            }
            ok = strncmp(answer, "HTTP/1.1 200", 12) == 0 || strncmp(answer, "HTTP/1.0 200", 12) == 0;
        }
    }
    close(fd);
    return ok;
}

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

/* The program's windows: those whose _NET_WM_PID is its process id. */
struct windows {
    xcb_window_t ids[256];
    int count;
};

/* Listens to the window's own changes and to its children's creation and mapping (a window
 * manager's frame holds the program's window); takes it as the program's when its _NET_WM_PID
 * says so already (the property may have been set before the listening began). */
static void follow(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wm_pid, uint32_t pid, struct windows* own) {
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    xcb_get_property_reply_t* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, wm_pid, XCB_ATOM_CARDINAL, 0, 1),
                                                         NULL);
    if (p && p->format == 32 && xcb_get_property_value_length(p) == 4 && *(uint32_t*)xcb_get_property_value(p) == pid) {
        int known = 0;
        for (int i = 0; i < own->count; ++i) known |= own->ids[i] == w;
        if (!known && own->count < (int)(sizeof own->ids / sizeof own->ids[0])) own->ids[own->count++] = w;
    }
    free(p);
}

/* Whether one of the program's windows is viewable (mapped, and every window above it too). */
static int any_viewable(xcb_connection_t* c, const struct windows* own) {
    xcb_get_window_attributes_cookie_t cookies[sizeof own->ids / sizeof own->ids[0]];
    for (int i = 0; i < own->count; ++i) cookies[i] = xcb_get_window_attributes(c, own->ids[i]);
    int found = 0;
    for (int i = 0; i < own->count; ++i) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, cookies[i], NULL);
        found |= a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
    }
    return found;
}

/* Waits until one of the program's windows is viewable; 0 when the program ended first. */
static int wait_for_window(xcb_connection_t* c, xcb_atom_t wm_pid, pid_t child) {
    struct windows own = {.count = 0};
    struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        xcb_generic_event_t* e;
        int mapped = 0;
        while ((e = xcb_poll_for_event(c))) {
            switch (e->response_type & 0x7f) {
                case XCB_CREATE_NOTIFY:
                    follow(c, ((xcb_create_notify_event_t*)e)->window, wm_pid, (uint32_t)child, &own);
                    break;
                case XCB_REPARENT_NOTIFY:
                    follow(c, ((xcb_reparent_notify_event_t*)e)->parent, wm_pid, (uint32_t)child, &own);
                    break;
                case XCB_PROPERTY_NOTIFY:
                    if (((xcb_property_notify_event_t*)e)->atom == wm_pid)
                        follow(c, ((xcb_property_notify_event_t*)e)->window, wm_pid, (uint32_t)child, &own);
                    break;
                case XCB_MAP_NOTIFY: mapped = 1; break;
            }
            free(e);
        }
        if (xcb_connection_has_error(c)) return 0;
        /* A map anywhere (the program's window, or the frame around it) may have made it viewable;
         * the events that came in meanwhile are read before the next wait. */
        if (mapped) {
            if (any_viewable(c, &own)) return 1;
            continue;
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child) return 0;
        poll(&p, 1, 50);
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s health PORT (-- PROGRAM ARGS… | --pid PID) | window -- PROGRAM ARGS…\n", argv[0]);
        return 2;
    }
    const int health = strcmp(argv[1], "health") == 0;
    int port = 0;
    int next = 2;
    if (health) port = atoi(argv[next++]);
    pid_t child = 0;
    int started = 0;
    if (next + 1 < argc && strcmp(argv[next], "--pid") == 0) {
        child = (pid_t)atoi(argv[next + 1]);
    } else if (next < argc && strcmp(argv[next], "--") == 0 && next + 1 < argc) {
        started = 1;
    } else {
        fprintf(stderr, "%s: expected -- PROGRAM or --pid PID\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = NULL;
    xcb_atom_t wm_pid = XCB_ATOM_NONE;
    if (!health) {
        c = xcb_connect(NULL, NULL);
        if (xcb_connection_has_error(c)) {
            fprintf(stderr, "%s: no X display\n", argv[0]);
            return 1;
        }
        if (!started) {
            fprintf(stderr, "%s: window takes -- PROGRAM\n", argv[0]);
            return 2;
        }
        wm_pid = intern(c, "_NET_WM_PID");
        /* Listening from before the program starts, so that none of its windows goes unseen. */
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, XCB_CW_EVENT_MASK,
                                     &mask);
        xcb_flush(c);
    }
    const double t0 = now_ms();
    if (started) {
        child = fork();
        if (child == 0) {
            if (c) close(xcb_get_file_descriptor(c));
            execv(argv[next + 1], argv + next + 1);
            _exit(127);
        }
        if (child < 0) {
            perror("fork");
            return 1;
        }
    }
    for (;;) {
        if (health ? health_answers(port) : wait_for_window(c, wm_pid, child)) break;
        int status;
        if (!health || (started ? waitpid(child, &status, WNOHANG) == child : kill(child, 0) != 0)) {
            fprintf(stderr, "%s: the program ended before it was up\n", argv[0]);
            return 1;
        }
        pause_briefly();
    }
    const double t1 = now_ms();
    printf("%.0f\n", t1 - t0);
    fflush(stdout);
    if (started) {
        kill(child, SIGTERM);
        waitpid(child, NULL, 0);
    }
    if (c) xcb_disconnect(c);
    return 0;
}
