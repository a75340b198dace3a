#include "qlxbox/config/ConfigPlace.h"

#include "platform/files/UserFolders.h"
#include "qlxbox/core/SharedTypes.h"

#include <QFileInfo>

namespace qlxbox {

namespace {
QString PortableFolder() { return gIdentity.AppFolder + gIdentity.AppName + QStringLiteral("Cfg"); }
}  // namespace

QString PortableConfigurationPath() {
    return PortableFolder() + QLatin1Char('/') + gIdentity.AppName + QStringLiteral(".cfg");
}

QString UserConfigurationPath() {
    const QString home = platform::UserConfigHome();
    if (home.isEmpty()) return {};
    return home + QLatin1Char('/') + gIdentity.AppName + QLatin1Char('/') + gIdentity.AppName + QStringLiteral(".cfg");
}

QString ChooseConfigurationPath() {
    if (platform::FolderIsWritable(PortableFolder())) return PortableConfigurationPath();
    const QString user = UserConfigurationPath();
    return user.isEmpty() ? PortableConfigurationPath() : user;
}

int PrepareConfigurationFolder(const QString& path) {
    if (path == PortableConfigurationPath()) return 0;
    return platform::MakePrivateFolders(QFileInfo(path).path());
}

}  // namespace qlxbox
