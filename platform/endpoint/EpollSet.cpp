/*
 * Registers descriptors with one epoll instance and polls it, with every epoll call going through
 * the table gCalls points at. open() has to succeed before watch() or ready() has a set to work
 * on. No list of members is kept here, so callers must pass back what they last asked for.
 */
#include "platform/endpoint/EpollSet.h"

#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

int SystemCreate(int flags) { return ::epoll_create1(flags); }
int SystemControl(int set, int operation, int fd, epoll_event* event) { return ::epoll_ctl(set, operation, fd, event); }
int SystemWait(int set, epoll_event* events, int maxEvents, int timeoutMs) {
    return ::epoll_wait(set, events, maxEvents, timeoutMs);
}

const EpollCalls kSystemCalls{SystemCreate, SystemControl, SystemWait};
const EpollCalls* gCalls = &kSystemCalls;

}  // namespace

void setEpollCallsForTests(const EpollCalls* calls) { gCalls = calls ? calls : &kSystemCalls; }

EpollSet::~EpollSet() {
    if (fd_ >= 0) ::close(fd_);
}

bool EpollSet::open() {
    if (fd_ < 0) fd_ = gCalls->create(EPOLL_CLOEXEC);
    return fd_ >= 0;
}

bool EpollSet::watch(int fd, std::uint32_t previous, std::uint32_t events, std::uint64_t key) {
    // Also covers 0 to 0, where a delete would fail for an fd that is no member.
    if (events == previous) return true;
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    // From 0 to EPOLLIN adds, EPOLLIN to EPOLLIN | EPOLLOUT modifies, and EPOLLIN to 0 deletes.
    const int operation = events == 0 ? EPOLL_CTL_DEL : previous == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    return gCalls->control(fd_, operation, fd, &event) == 0;
}

int EpollSet::ready(epoll_event* events, int maxEvents) {
    int count;
    do {
        count = gCalls->wait(fd_, events, maxEvents, 0);
    } while (count < 0 && errno == EINTR);
    return count < 0 ? 0 : count;
}

}  // namespace platform
