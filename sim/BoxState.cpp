/*
 * Shares the box's decoded state between processes through a memory-mapped record guarded by a
 * sequence counter. PublishBoxState derives the range options from the lines and, when a word
 * latched or a range changed, has StateWriter rewrite the record. BoxStateReader maps the same
 * file read-only, copies the fields between two loads of the counter and tries again if it moved.
 * The counter orders readers against one writer, not two writers against each other, so publishing
 * calls must not overlap.
 */
#include "sim/BoxState.h"

#include "wire/BoxLines.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qlxsim {

namespace {

// Copies the representation instead of converting the number, so a double fits the record's
// integer atomic and NaN survives the trip back through FromBits.
std::uint64_t Bits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The file the instrument writes, mapped once per path.
class StateWriter {
public:
    BoxStateRecord* Record(const char* path) {
        // A failed attempt is remembered too: record_ is then null, and the same path gives null
        // again without another system call per write.
        if (mapped_ && path_ == path) return record_;
        Unmap();
        path_ = path;
        mapped_ = true;
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        struct stat st {};
        // Only a file that is too short is resized, and the new bytes are zero. A longer one keeps
        // its sequence and update count.
        if (::fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(BoxStateRecord)) &&
            ::ftruncate(fd, sizeof(BoxStateRecord)) != 0) {
            ::close(fd);
            return nullptr;
        }
        void* map = ::mmap(nullptr, sizeof(BoxStateRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return nullptr;
        record_ = static_cast<BoxStateRecord*>(map);
        // A new box starts with its lines idle; the count goes on, so a reader waiting for
        // a change is never fooled by a restart.
        Write(*record_, -1, std::numeric_limits<double>::quiet_NaN(), -1, -1, false);
        // Stored after the first Write, with release, so a reader that finds Magic in a new file
        // also sees the idle values.
        record_->magic.store(BoxStateRecord::Magic, std::memory_order_release);
        return record_;
    }

    static void Write(BoxStateRecord& r, int code, double volts, int ig, int id, bool count) {
        const std::uint32_t s = r.sequence.load(std::memory_order_relaxed);
        // Odd marks the write as open: 6 becomes 7 here and 8 at the end. If an earlier writer
        // died at 7, the OR keeps 7 and this write still ends at 8.
        const std::uint32_t start = s | 1u;
        r.sequence.store(start, std::memory_order_relaxed);
        // Keeps the odd count ahead of the field stores; it pairs with the acquire fence in
        // BoxStateReader::Read.
        std::atomic_thread_fence(std::memory_order_release);
        r.code.store(code, std::memory_order_relaxed);
        r.voltsBits.store(Bits(volts), std::memory_order_relaxed);
        r.ig.store(ig, std::memory_order_relaxed);
        r.id.store(id, std::memory_order_relaxed);
        if (count) r.updates.store(r.updates.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        r.sequence.store(start + 1, std::memory_order_release);
    }

private:
    void Unmap() {
        if (record_) ::munmap(record_, sizeof(BoxStateRecord));
        record_ = nullptr;
        mapped_ = false;
    }

    std::string path_;
    bool mapped_ = false;
    BoxStateRecord* record_ = nullptr;
};

}  // namespace

// Called under the instrument's lock, so there is one writer per process.
void PublishBoxState(const char* path, std::uint8_t lines, std::optional<int> latchedCode) {
    if (!path || !*path) return;
    static StateWriter writer;
    BoxStateRecord* record = writer.Record(path);
    if (!record) return;
    const int ig = qlxwire::IgOption(lines);
    const int id = qlxwire::IdOption(lines);
    const bool rangesChanged =
        record->ig.load(std::memory_order_relaxed) != ig || record->id.load(std::memory_order_relaxed) != id;
    // Writes that only move clock, data or select stop here, so updates does not count them.
    if (!latchedCode && !rangesChanged) return;
    // When only a range changed, the last code and volts are carried over; before the first word
    // these are -1 and NaN.
    const int code = latchedCode ? *latchedCode : record->code.load(std::memory_order_relaxed);
    const double volts =
        latchedCode ? qlxwire::CodeVolts(code) : FromBits(record->voltsBits.load(std::memory_order_relaxed));
    StateWriter::Write(*record, code, volts, ig, id, true);
}

BoxStateReader::~BoxStateReader() {
    if (record_) ::munmap(const_cast<BoxStateRecord*>(record_), sizeof(BoxStateRecord));
}

bool BoxStateReader::Map() {
    struct stat st {};
    // The size is checked before mapping, because touching a mapped page beyond the file's end
    // would raise SIGBUS.
    if (::stat(path_.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(BoxStateRecord))) return false;
    // Another inode means the file was replaced, and the old mapping would go on showing the old
    // file.
    if (record_ && st.st_ino == inode_) return true;
    if (record_) ::munmap(const_cast<BoxStateRecord*>(record_), sizeof(BoxStateRecord));
    record_ = nullptr;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    void* map = ::mmap(nullptr, sizeof(BoxStateRecord), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    record_ = static_cast<const BoxStateRecord*>(map);
    inode_ = st.st_ino;
    return true;
}

std::optional<BoxState> BoxStateReader::Read() {
    if (!Map() || record_->magic.load(std::memory_order_acquire) != BoxStateRecord::Magic) return std::nullopt;
    // Bounded, for a writer that died in the middle of a write.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::uint32_t before = record_->sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            // A write takes nanoseconds; let the writer finish.
            sched_yield();
            continue;
        }
        BoxState state;
        state.code = record_->code.load(std::memory_order_relaxed);
        state.volts = FromBits(record_->voltsBits.load(std::memory_order_relaxed));
        state.ig = record_->ig.load(std::memory_order_relaxed);
        state.id = record_->id.load(std::memory_order_relaxed);
        state.updates = record_->updates.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged even count means no write overlapped the copy; otherwise the fields may be
        // mixed and are read again.
        if (record_->sequence.load(std::memory_order_relaxed) == before) {
            // Zero updates means the record was set up but nothing has been published yet.
            if (state.updates == 0) return std::nullopt;
            return state;
        }
    }
    return std::nullopt;
}

}  // namespace qlxsim
