#define _GNU_SOURCE
/* The floor for the endpoint's figures: the least a server can do for a line protocol on a
 * Unix socket. One thread, one epoll set, non-blocking sockets; each complete line read
 * is written back whole. A client that does not read stalls only itself.
 *   line_echo [--poll] SOCKET_PATH   (serves until SIGTERM or SIGINT, then removes the socket)
 * --poll waits in poll() on every connection instead of in epoll, as Qt's event loop does:
 * the floor for a server built on that loop. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { MaxFd = 4096, MaxPoll = 1024, BufferBytes = 8192 };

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

static void drop(int fd) {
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

static void accept_all(int listener, int epoll, struct pollfd* polls, int* count) {
    int client;
    while ((client = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        if (client >= MaxFd || (!epoll && *count == MaxPoll)) {
            close(client);
            continue;
        }
        connections[client] = calloc(1, sizeof(struct connection));
        if (epoll) {
            struct epoll_event in = {.events = EPOLLIN, .data.fd = client};
            epoll_ctl(epoll, EPOLL_CTL_ADD, client, &in);
        } else {
            polls[*count] = (struct pollfd){.fd = client, .events = POLLIN};
            ++*count;
        }
    }
}

static void serve_epoll(int listener) {
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
    struct epoll_event ready[64];
    while (!stopping) {
        int count = epoll_wait(epoll, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            int fd = ready[i].data.fd;
            if (fd == listener) accept_all(listener, epoll, NULL, NULL);
            else if (!serve(fd)) {
                epoll_ctl(epoll, EPOLL_CTL_DEL, fd, NULL);
                drop(fd);
            }
        }
    }
}

static void serve_poll(int listener) {
    static struct pollfd polls[MaxPoll];
    int count = 1;
    polls[0] = (struct pollfd){.fd = listener, .events = POLLIN};
    while (!stopping) {
        if (poll(polls, (nfds_t)count, -1) <= 0) continue;
        for (int i = count - 1; i >= 1; --i) {
            if (!polls[i].revents) continue;
            if (!serve(polls[i].fd)) {
                drop(polls[i].fd);
                polls[i] = polls[--count];
            }
        }
        if (polls[0].revents) accept_all(listener, 0, polls, &count);
    }
}

int main(int argc, char** argv) {
    int use_poll = argc == 3 && strcmp(argv[1], "--poll") == 0;
    if (argc != 2 + use_poll) {
        fprintf(stderr, "usage: %s [--poll] SOCKET_PATH\n", argv[0]);
        return 2;
    }
    const char* path = argv[1 + use_poll];
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (strlen(path) >= sizeof address.sun_path) return 2;
    strcpy(address.sun_path, path);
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
    if (use_poll) serve_poll(listener);
    else serve_epoll(listener);
    unlink(address.sun_path);
    return 0;
}
