// Change detection for the environment and the control file.
#include "sim/SettingsWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace qlxsim {
namespace {

constexpr char Prefix[] = "QLXSIM_";
constexpr std::size_t PrefixLength = sizeof Prefix - 1;
// After the prefix, in the order of Variable.
constexpr std::array<const char*, static_cast<std::size_t>(Variable::Count)> Names = {"LOG", "DEVICES", "FAULT",
                                                                                      "CONTROL", "STATE"};

// The entry's value when it is NAME=value for name after the prefix.
const char* ValueOf(const char* entry, const char* name) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(entry, name, length) != 0 || entry[length] != '=') return nullptr;
    return entry + length + 1;
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

// True once the clock is past the granule of a file time stamp, so that a later change
// gets another stamp. Stamps come from the coarse clock, cut to the file system's
// granularity: a stamp without nanoseconds may be whole (or even) seconds, any other
// may be cut to as much as the 10 ms of exFAT.
bool PastGranule(const timespec& stamp, const timespec& clock) {
    const std::int64_t granule = stamp.tv_nsec == 0 ? 3000000000 : 20000000;
    return Nanoseconds(clock) > Nanoseconds(stamp) + granule;
}

bool SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

bool EnvironmentWatch::Refresh() {
    char* const* environment = environ;
    if (looked_ && environment == array_ && Unchanged(environment)) return false;
    Scan(environment);
    return true;
}

bool EnvironmentWatch::Unchanged(char* const* environment) const {
    if (!environment) return true;  // the same null array as at the last look
    // Stops at the first difference, so it never reads past the closing null of an
    // array that is shorter now: an entry equal to one of the last look is not null.
    // Unrolled, so that most entries cost a load and a branch not taken.
    const std::size_t count = entries_.size() - 1;
    const char* const* seen = entries_.data();
#pragma GCC unroll 8
    for (std::size_t i = 0; i < count; ++i) {
        if (__builtin_expect(environment[i] != seen[i], 0)) return false;
    }
    return environment[count] == nullptr;
}

void EnvironmentWatch::Scan(char* const* environment) {
    entries_.clear();
    values_.fill(nullptr);
    for (char* const* entry = environment; entry && *entry; ++entry) {
        entries_.push_back(*entry);
        if (std::strncmp(*entry, Prefix, PrefixLength) != 0) continue;
        // The first entry of a name is the one getenv gives.
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (!values_[i]) values_[i] = ValueOf(*entry + PrefixLength, Names[i]);
        }
    }
    entries_.push_back(nullptr);
    array_ = environment;
    looked_ = true;
    ++generation_;
}

ControlFile::Outcome ControlFile::Look(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        seen_ = false;
        return Outcome::Absent;
    }
    if (seen_ && settled_ && SameStatus(status, status_)) return opened_ ? Outcome::Unchanged : Outcome::Absent;
    // The clock is read after the status and before the text: a change after it gets a
    // later stamp, and one between them shows in the text and in the next status.
    timespec clock{};
    clock_gettime(CLOCK_REALTIME_COARSE, &clock);
    status_ = status;
    seen_ = true;
    opened_ = ReadNow(path);
    settled_ = PastGranule(status.st_mtim, clock) && PastGranule(status.st_ctim, clock);
    return opened_ ? Outcome::Read : Outcome::Absent;
}

bool ControlFile::ReadNow(const char* path) {
    used_ = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (used_ < sizeof buffer_) {
        const ssize_t n = ::read(fd, buffer_ + used_, sizeof buffer_ - used_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used_ += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace qlxsim
