// A file that grows at its end, written in whole buffers: appended bytes gather in memory
// and reach the kernel in one write when the buffer is full or on flush(). Nothing is
// synced to disk, so an append costs a copy and a flush one system call into the page
// cache. Every call goes through Files(), so a test can fail any step.
#pragma once

#include "platform/files/PrivatePlace.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {

class AppendFile {
public:
    static constexpr qsizetype BufferBytes = 64 * 1024;

    // With ownBase (the user's folder the file lives under), the folders from there down
    // must be ours alone (CheckFolderChain) and the file ours (CheckFileOwner).
    explicit AppendFile(QString path, QString ownBase = {});
    ~AppendFile();  // flushes what it can, then closes
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates the missing folders (MakePrivateFolders: 0700) and opens the file for
    // appending, creating it with mode 0600. It never waits on a FIFO, and anything but
    // a regular file is refused. False (and error() set) when it cannot.
    bool open();
    bool isOpen() const { return fd_ >= 0; }
    // Keeps the bytes; flushes first when they would overflow the buffer. False once a
    // step has failed.
    bool append(const char* bytes, qsizetype count);
    // Hands the buffer to the kernel. False (error() set) when a write fails.
    bool flush();
    // Flushes, then moves the file to `to` (replacing what is there) and starts a new,
    // empty one at the path.
    bool rotate(const QString& to);
    // Drops the buffer and closes; for a file that failed.
    void close();

    // Bytes in the file plus those still in the buffer.
    std::int64_t size() const { return fileBytes_ + buffer_.size(); }
    qsizetype pendingBytes() const { return buffer_.size(); }
    int error() const { return error_; }  // errno of the first failing call, 0 if none
    // Why open() refused the place, naming the path; empty when a call failed instead.
    const QString& reason() const { return reason_; }
    const QString& path() const { return path_; }

private:
    bool fail(int error);
    bool refuse(const PlaceRefusal& refusal);
    bool openFile();

    QString path_;
    QString ownBase_;
    QString reason_;
    int fd_ = -1;
    int error_ = 0;
    std::int64_t fileBytes_ = 0;
    QByteArray buffer_;
};

}  // namespace platform
