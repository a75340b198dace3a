// The box's state as the virtual instrument decoded it, in a small file that it maps
// (QLXSIM_STATE) so that another process, such as the virtual meters, reads it without
// locks: a sequence lock, odd while the instrument writes. No Qt, plain C++17.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace qlxsim {

// The file's layout, 48 bytes in the host's byte order.
struct BoxStateRecord {
    static constexpr std::uint64_t Magic = 0x3154415453584C51ULL;  // "QLXSTAT1"
    std::atomic<std::uint64_t> magic;
    std::atomic<std::uint32_t> sequence;  // odd while a write is in progress
    std::atomic<std::int32_t> code;       // converter code 0..4095, -1 before the first latched word
    std::atomic<std::int32_t> ig;         // range options as the lines select them, -1 for neither line
    std::atomic<std::int32_t> id;
    std::atomic<std::uint64_t> updates;    // +1 for every latched word and every change of the range lines
    std::atomic<std::uint64_t> voltsBits;  // the converter's volts, a double (NaN before the first word)
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "the record is shared between processes");

struct BoxState {
    int code = -1;
    double volts = 0;
    int ig = -1;
    int id = -1;
    std::uint64_t updates = 0;
};

// The instrument's side: after each write, the lines as they stand and the code of the
// last word the write latched, if any, into the file at path (QLXSIM_STATE); a null or
// empty path publishes nothing and costs one branch.
void PublishBoxState(const char* path, std::uint8_t lines, std::optional<int> latchedCode);

// The reading side. The file may appear, or be made again, while the reader runs.
class BoxStateReader {
public:
    explicit BoxStateReader(std::string path) : path_(std::move(path)) {}
    ~BoxStateReader();
    BoxStateReader(const BoxStateReader&) = delete;
    BoxStateReader& operator=(const BoxStateReader&) = delete;

    // None while there is no file or no instrument has written it yet.
    std::optional<BoxState> Read();

private:
    bool Map();
    std::string path_;
    const BoxStateRecord* record_ = nullptr;
    unsigned long inode_ = 0;
};

}  // namespace qlxsim
