// One level-triggered epoll instance for the endpoint's connections, so that the event
// loop watches a single descriptor for all of them. Its system calls go through a table
// that tests replace to make them fail.
#pragma once

#include <sys/epoll.h>
#include <cstdint>

namespace platform {

struct EpollCalls {
    int (*create)(int flags);
    int (*control)(int set, int operation, int fd, epoll_event* event);
    int (*wait)(int set, epoll_event* events, int maxEvents, int timeoutMs);
};

// The calls every EpollSet makes from now on; nullptr for the system's own.
void setEpollCallsForTests(const EpollCalls* calls);

class EpollSet {
public:
    EpollSet() = default;
    ~EpollSet();
    EpollSet(const EpollSet&) = delete;
    EpollSet& operator=(const EpollSet&) = delete;

    bool open();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Watches fd for events (EPOLLIN, EPOLLOUT) and reports them with key; none removes
    // it, since a member is told of a hang-up even when it asks for nothing. previous is
    // what it was watched for until now (0: not a member). False when the kernel refused.
    bool watch(int fd, std::uint32_t previous, std::uint32_t events, std::uint64_t key);
    // What is ready now, at most maxEvents members, without waiting; 0 on any failure.
    // The kernel hands out the members still ready in turn, so a bounded batch serves
    // every member in time.
    int ready(epoll_event* events, int maxEvents);

private:
    int fd_ = -1;
};

}  // namespace platform
