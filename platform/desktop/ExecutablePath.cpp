#include "platform/desktop/ExecutablePath.h"

#include <QFile>

namespace platform {

namespace {
QString& Override() {
    static QString path;
    return path;
}
}  // namespace

void SetExecutablePathOverride(const QString& path) { Override() = path; }

QString ExecutablePath() {
    if (!Override().isEmpty()) return Override();
    // The kernel's link always names the binary itself, whatever argv[0] says.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

}  // namespace platform
