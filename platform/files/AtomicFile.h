// Replaces a file whole: the text goes to a temporary file in the same folder, which is
// flushed to disk and renamed over the old file only when every step worked. A failed
// save leaves the old file as it was and reports the errno of the call that failed.
// A symbolic link is followed: its target is replaced, and the link stays a link. A
// read-only file is not replaced. A FIFO or a device at the path, or at the end of its
// links, is never opened: the entry at the path itself is replaced by the new file. A save
// also removes the temporary files that killed saves of the same file left behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <QByteArray>
#include <QString>

namespace platform {

// The file-system calls the writer makes, as one table so a test can fail any step.
struct FileCalls {
    int (*Open)(const char* path, int flags, mode_t mode) = nullptr;
    ssize_t (*Write)(int fd, const void* buffer, size_t count) = nullptr;
    int (*Fsync)(int fd) = nullptr;
    int (*Close)(int fd) = nullptr;
    int (*Rename)(const char* from, const char* to) = nullptr;
    int (*Unlink)(const char* path) = nullptr;
    int (*Stat)(const char* path, struct stat* info) = nullptr;
    int (*Lstat)(const char* path, struct stat* info) = nullptr;
    int (*Fstat)(int fd, struct stat* info) = nullptr;
    ssize_t (*Read)(int fd, void* buffer, size_t count) = nullptr;
    int (*Fchmod)(int fd, mode_t mode) = nullptr;
    ssize_t (*Readlink)(const char* path, char* buffer, size_t size) = nullptr;
    int (*Access)(const char* path, int mode) = nullptr;
};

const FileCalls& RealFileCalls();
const FileCalls& Files();
// nullptr goes back to the real calls.
void InstallFileCalls(const FileCalls* calls);

class AtomicFile {
public:
    explicit AtomicFile(QString path);
    ~AtomicFile();  // removes the temporary file of a save that was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside the file to replace. False (and error() set) when
    // it cannot be created, or when the file is read-only (EACCES).
    bool open();
    // Appends the bytes. Once a step has failed, every later write does nothing, and the
    // temporary file is already gone.
    bool write(const QByteArray& bytes);
    // Flushes, closes and renames the temporary file over the target, then flushes the
    // folder so that the rename itself survives a power cut.
    bool commit();
    // Closes and removes the temporary file; the target stays untouched.
    void discard();

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // errno of the first failing call, 0 if none
    const QString& path() const { return path_; }

private:
    void fail(int error);

    QString path_;
    QByteArray target_;  // path_ with its symbolic links followed
    QByteArray tempPath_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace platform
