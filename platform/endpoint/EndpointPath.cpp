#include "platform/endpoint/EndpointPath.h"

#include <unistd.h>

namespace platform {

QString EndpointFolder(const QString& service) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime + QLatin1Char('/') + service;
    return QStringLiteral("/tmp/") + service + QLatin1Char('-') + QString::number(::getuid());
}

QString EndpointPath(const QString& service, const QString& topic) {
    return EndpointFolder(service) + QLatin1Char('/') + topic;
}

}  // namespace platform
