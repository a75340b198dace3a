/*
 * Works out the endpoint's folder and socket path, and checks who owns the folder and who is at
 * the other end of a socket. The path functions only build names and create nothing;
 * CheckEndpointFolder() then examines the folder itself. Nothing is cached, so both ends must see
 * the same XDG_RUNTIME_DIR to arrive at the same path.
 */
#include "platform/endpoint/EndpointPath.h"

#include "platform/files/PrivatePlace.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

QString SystemText(const char* what, const QString& path) {
    // Reads errno, so call it before anything else can change it.
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// A runtime folder that another user may write in lets that user swap our folder for one
// of theirs; such a folder, like one that is not ours, is not used.
bool RuntimeFolderIsOursAlone(const QByteArray& runtime) {
    // An unset, empty or relative value fails the first test.
    return runtime.startsWith('/') && FolderIsOursAlone(QFile::decodeName(runtime));
}

}  // namespace

QString EndpointFolder(const QString& service) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (RuntimeFolderIsOursAlone(runtime)) return QFile::decodeName(runtime) + QLatin1Char('/') + service;
    // For service "demo" and uid 1000 this gives /tmp/demo-1000.
    return QStringLiteral("/tmp/") + service + QLatin1Char('-') + QString::number(::getuid());
}

QString EndpointPath(const QString& service, const QString& topic) {
    return EndpointFolder(service) + QLatin1Char('/') + topic;
}

FolderCheck CheckEndpointFolder(const QString& folder, bool fixMode, QString* why) {
    // The checks and the mode change below go through this descriptor, so they all concern the
    // same folder even if its name is given to another meanwhile.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A symlink or a non-directory is a refusal; other failures, such as a missing folder, are
        // errors, which the client takes as nothing running.
        const bool refused = errno == ELOOP || errno == ENOTDIR;
        if (why) *why = SystemText(refused ? "refusing folder" : "cannot open folder", folder);
        return refused ? FolderCheck::Refused : FolderCheck::Error;
    }
    FolderCheck result = FolderCheck::Ours;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        if (why) *why = SystemText("cannot stat folder", folder);
        result = FolderCheck::Error;
    } else if (st.st_uid != ::geteuid()) {
        if (why) *why = QStringLiteral("refusing folder %1: owned by uid %2").arg(folder).arg(st.st_uid);
        result = FolderCheck::Refused;
    } else if ((st.st_mode & 07777) != 0700) {
        // The mask includes the set-uid, set-gid and sticky bits, so 02700 is rejected or reset
        // just like 0755.
        if (!fixMode) {
            if (why)
                *why = QStringLiteral("refusing folder %1: mode %2, not 0700")
                           .arg(folder)
                           .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
            result = FolderCheck::Refused;
        } else if (::fchmod(fd, 0700) != 0) {
            if (why) *why = SystemText("cannot set mode of folder", folder);
            result = FolderCheck::Error;
        }
    }
    ::close(fd);
    return result;
}

bool PeerUid(int fd, uid_t* uid) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    // *uid is left untouched on failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
    *uid = credentials.uid;
    return true;
}

bool PeerHasUid(int fd, uid_t uid) {
    uid_t peer = 0;
    // The lookup's success must come first: peer starts as 0, so a failed lookup would otherwise
    // match root.
    return PeerUid(fd, &peer) && peer == uid;
}

}  // namespace platform
