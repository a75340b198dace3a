// Noticing a change of the virtual instrument's settings without reading them again at
// every call: the QLXSIM_ variables through the environment's entry pointers, the
// control file through its status.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qlxsim {

enum class Variable : std::size_t { Log, Devices, Fault, Control, State, Count };

// The QLXSIM_ variables as getenv gives them, looked up again only when the
// environment changed. glibc's setenv, putenv and unsetenv never edit an entry's text:
// a new value is stored as a new entry pointer (setenv's strings are never freed, and
// one it made before is reused only for the same text), a new name is appended, a
// removal moves the later entries down. So an environment whose array and entry
// pointers are those of the last look holds the same texts. Only a string given to
// putenv and then changed in place by its owner goes unnoticed.
class EnvironmentWatch {
public:
    // True when the environment changed since the last look, and at the first.
    bool Refresh();
    // Null while the variable is unset; points into the environment, as getenv's answer.
    const char* Value(Variable variable) const { return values_[static_cast<std::size_t>(variable)]; }
    // Grows with each change that Refresh saw.
    std::uint64_t Generation() const { return generation_; }

private:
    bool Unchanged(char* const* environment) const;
    void Scan(char* const* environment);

    bool looked_ = false;
    char* const* array_ = nullptr;
    std::vector<const char*> entries_;  // the entry pointers of the last look, with the closing null
    std::array<const char*, static_cast<std::size_t>(Variable::Count)> values_{};
    std::uint64_t generation_ = 0;
};

// The control file's text, read again only when the file's status changed: device,
// inode, size, mode, modification and change time. A write that comes within the same
// timestamp granule as the last one could leave all of these as they were, so a text
// read while the clock was still in the granule of the file's last change is read
// again at each call until a read comes after it.
class ControlFile {
public:
    static constexpr std::size_t Limit = 4096;  // bytes read; the rest is ignored

    enum class Outcome {
        Absent,     // the file cannot be opened: it does not replace QLXSIM_FAULT
        Unchanged,  // the text is the one the last call had
        Read,       // read again: the text may be new
    };

    // Looks at the file at path. The caller forgets what was seen when the path changes.
    Outcome Look(const char* path);
    std::string_view Text() const { return std::string_view(buffer_, used_); }
    // The next look reads the file.
    void Forget() { seen_ = false; }

private:
    bool ReadNow(const char* path);

    bool seen_ = false;     // status_ and the text belong to one look at the file
    bool opened_ = false;   // that look could open the file
    bool settled_ = false;  // and it read the file once its last change was past
    struct stat status_ {};
    char buffer_[Limit];
    std::size_t used_ = 0;
};

}  // namespace qlxsim
