/*
 * Picks one of two places for the configuration file and vets the one picked. The choice rests on
 * whether the program-side folder can be written and is made anew on each call, so a change in
 * that folder's rights changes the answer. The ownership checks bear on the user's own path; the
 * program-side path passes them at once, except as a seed, when it is checked too.
 */
#include "qlxbox/config/ConfigPlace.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/UserFolders.h"
#include "qlxbox/core/SharedTypes.h"

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>

namespace qlxbox::config {

using core::gIdentity;

namespace {
QString PortableFolder() { return gIdentity.AppFolder + gIdentity.AppName + QStringLiteral("Cfg"); }

// Anything at the path, a dangling link included.
bool SomethingAt(const QString& path) {
    struct stat info {};
    // Any failure of the call, such as a folder that cannot be searched, counts as nothing there.
    return platform::Files().Lstat(QFile::encodeName(path).constData(), &info) == 0;
}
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

platform::PlaceRefusal CheckConfigurationPlace(const QString& path) {
    if (path == PortableConfigurationPath()) return {};
    const platform::PlaceRefusal folders =
        platform::CheckFolderChain(platform::UserConfigHome(), QFileInfo(path).path(), platform::Owners::Us);
    return folders.refused() ? folders : platform::CheckFileOwner(path, platform::Owners::Us);
}

platform::PlaceRefusal PrepareConfigurationFolder(const QString& path) {
    if (path == PortableConfigurationPath()) return {};
    // Checked first, so that no folder is made inside one of another user's.
    if (const platform::PlaceRefusal refusal = CheckConfigurationPlace(path); refusal.refused()) return refusal;
    if (const int error = platform::MakePrivateFolders(QFileInfo(path).path())) return {error, {}};
    // Checked again, because folders just made were not there for the first check to judge.
    return CheckConfigurationPlace(path);
}

QString ConfigurationSeedPath() {
    const QString path = ChooseConfigurationPath();
    const QString seed = PortableConfigurationPath();
    // No seed when the portable file is itself the one in use, or once anything stands at the
    // user's path.
    if (path == seed || SomethingAt(path) || !SomethingAt(seed)) return {};
    if (platform::CheckFolderChain(PortableFolder(), PortableFolder(), platform::Owners::UsOrRoot).refused() ||
        platform::CheckFileOwner(seed, platform::Owners::UsOrRoot).refused())
        return {};
    return seed;
}

}  // namespace qlxbox::config
