// Where the local automation endpoint lives: service is a folder, topic the socket in it.
// $XDG_RUNTIME_DIR/<service>/<topic> when that runtime folder is ours and nobody else may
// write in it; otherwise (or without XDG_RUNTIME_DIR) /tmp/<service>-<uid>/<topic>.
// Server and clients trust the place only after the same checks of folder and peer.
#pragma once

#include <sys/types.h>
#include <QString>

namespace platform {

QString EndpointFolder(const QString& service);
QString EndpointPath(const QString& service, const QString& topic);

enum class FolderCheck { Ours, Refused, Error };

// The folder must be a real directory (not a symlink) owned by our effective uid. With
// fixMode (the server) its mode is set to 0700 when it is ours; without (a client) any
// other mode is refused, since others could have put the socket there. why gets the reason.
FolderCheck CheckEndpointFolder(const QString& folder, bool fixMode, QString* why);

// The uid of the process at the other end of the connected local socket fd; false when
// the kernel does not tell.
bool PeerUid(int fd, uid_t* uid);
// True when the process at the other end of the connected local socket fd runs as uid.
bool PeerHasUid(int fd, uid_t uid);

}  // namespace platform
