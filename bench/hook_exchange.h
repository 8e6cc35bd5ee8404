/* One hook request on a new connection to 127.0.0.1:PORT, as curl makes it, its answer read to
 * the end (bench/hook_load.c, bench/hook_pacer.c); 0 when it was not answered within PATIENCE
 * seconds of silence. */
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static int exchange_on(int port, const char* request, size_t size, long patience_seconds) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const struct timeval patience = {patience_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return 0;
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, request + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    char buffer[4096];
    size_t total = 0;
    int ok = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (total == 0) ok = n >= 9 && memcmp(buffer, "HTTP/1.1 ", 9) == 0;
        total += (size_t)n;
    }
    close(fd);
    return ok;
}
