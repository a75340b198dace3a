// A file that grows at its end, written in whole buffers: appended bytes gather in memory
// and reach the kernel in one write when the buffer is full or on flush(). Nothing is
// synced to disk, so an append costs a copy and a flush one system call into the page
// cache. Every call goes through Files(), so a test can fail any step.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace platform {

class AppendFile {
public:
    static constexpr qsizetype BufferBytes = 64 * 1024;

    explicit AppendFile(QString path);
    ~AppendFile();  // flushes what it can, then closes
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates the missing folders (MakePrivateFolders: 0700) and opens the file for
    // appending, creating it with mode 0600. False (and error() set) when it cannot.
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
    const QString& path() const { return path_; }

private:
    bool fail(int error);
    bool openFile();

    QString path_;
    int fd_ = -1;
    int error_ = 0;
    std::int64_t fileBytes_ = 0;
    QByteArray buffer_;
};

}  // namespace platform
