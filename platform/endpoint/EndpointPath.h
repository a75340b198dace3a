// Where the local automation endpoint lives: service is a folder, topic the socket in it.
// $XDG_RUNTIME_DIR/<service>/<topic>, or /tmp/<service>-<uid>/<topic> without XDG_RUNTIME_DIR.
#pragma once

#include <QString>

namespace platform {

QString EndpointFolder(const QString& service);
QString EndpointPath(const QString& service, const QString& topic);

}  // namespace platform
