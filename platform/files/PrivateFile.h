// A new file of our own in a folder of our own: for data the program writes by itself
// (a sweep's points at exit), where no other user may read it or plant anything.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Makes folder, which lies in or is base (the user's own folder), when missing
// (MakePrivateFolders: 0700); the folders from base down must be ours alone
// (CheckFolderChain), before and after. Then creates name in it as a new file (never one
// that is there, never through a link) with mode 0600 and writes bytes. Empty on
// success, otherwise why not, naming the path.
QString WriteNewPrivateFile(const QString& base, const QString& folder, const QString& name, const QByteArray& bytes);

}  // namespace platform
