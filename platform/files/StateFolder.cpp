#include "platform/files/StateFolder.h"

#include <QDir>

namespace platform {

QString UserStateFolder() {
    // A relative value is invalid by the XDG rules and is ignored.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.startsWith(QLatin1Char('/'))) return QDir::cleanPath(state);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/state"));
}

}  // namespace platform
