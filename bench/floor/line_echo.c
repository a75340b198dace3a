#define _GNU_SOURCE
/* The floor for the endpoint's figures: the least a server can do for a line protocol on a
 * Unix socket. One thread, one epoll set, non-blocking sockets; each complete line read
 * is written back whole. A client that does not read stalls only itself.
 *   line_echo SOCKET_PATH      (serves until SIGTERM or SIGINT, then removes the socket) */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { MaxFd = 4096, BufferBytes = 8192 };

struct connection {
    char input[BufferBytes];
    size_t used;
};

static struct connection* connections[MaxFd];
static volatile sig_atomic_t stopping;

static void stop(int signo) {
    (void)signo;
    stopping = 1;
}

static void drop(int epoll, int fd) {
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, NULL);
    close(fd);
    free(connections[fd]);
    connections[fd] = NULL;
}

/* Writes back every complete line; 0 when the connection is to be dropped. */
static int serve(int fd) {
    struct connection* c = connections[fd];
    ssize_t n = read(fd, c->input + c->used, sizeof c->input - c->used);
    if (n == 0) return 0;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    c->used += (size_t)n;
    char* end = memrchr(c->input, '\n', c->used);
    if (!end) return c->used < sizeof c->input;
    size_t lines = (size_t)(end - c->input) + 1;
    for (size_t sent = 0; sent < lines;) {
        ssize_t w = send(fd, c->input + sent, lines - sent, MSG_NOSIGNAL);
        if (w < 0) return 0;
        sent += (size_t)w;
    }
    memmove(c->input, c->input + lines, c->used - lines);
    c->used -= lines;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
        return 2;
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
    strcpy(address.sun_path, argv[1]);
    struct sigaction action = {.sa_handler = stop};
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    unlink(address.sun_path);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        perror("line_echo");
        return 1;
    }
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);

    struct epoll_event ready[64];
    while (!stopping) {
        int count = epoll_wait(epoll, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            int fd = ready[i].data.fd;
            if (fd != listener) {
                if (!serve(fd)) drop(epoll, fd);
                continue;
            }
            int client;
            while ((client = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                if (client >= MaxFd) {
                    close(client);
                    continue;
                }
                connections[client] = calloc(1, sizeof(struct connection));
                struct epoll_event in = {.events = EPOLLIN, .data.fd = client};
                epoll_ctl(epoll, EPOLL_CTL_ADD, client, &in);
            }
        }
    }
    unlink(address.sun_path);
    return 0;
}
