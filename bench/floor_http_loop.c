/* The floor of the endpoint's hook posts (scripts/bench-process.sh): the bare loop a server of
 * one thread needs at least, in C: accept, read the head and the body, answer 200 "{}", close.
 * Listens on 127.0.0.1 on a port of the system's choosing, prints it, serves until ended. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char answer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

int main(void) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(server, (struct sockaddr*)&address, sizeof address) != 0 || listen(server, SOMAXCONN) != 0 ||
        getsockname(server, (struct sockaddr*)&address, &length) != 0) {
        perror("floor_http_loop");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    static char buffer[1 << 20];
    for (;;) {
        const int fd = accept4(server, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        size_t have = 0;
        for (;;) {
            const ssize_t n = recv(fd, buffer + have, sizeof buffer - 1 - have, 0);
            if (n <= 0) break;
            have += (size_t)n;
            buffer[have] = 0;
            const char* head = strstr(buffer, "\r\n\r\n");
            if (!head) continue;
            const char* field = strstr(buffer, "Content-Length: ");
            const size_t body = field && field < head ? strtoul(field + 16, NULL, 10) : 0;
            if (have >= (size_t)(head + 4 - buffer) + body) break;
        }
        size_t sent = 0;
        while (sent < sizeof answer - 1) {
            const ssize_t n = send(fd, answer + sent, sizeof answer - 1 - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += (size_t)n;
        }
        close(fd);
    }
}
