// A new file of our own in a folder of our own: for data the program writes by itself
// (a sweep's points at exit), where no other user may read it or plant anything.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Makes folder when missing (MakePrivateFolders: 0700); refuses a folder that is not
// ours or that group or others may write in. Then creates name in it as a new file
// (never one that is there, never through a link) with mode 0600 and writes bytes.
// Empty on success, otherwise why not, naming the path.
QString WriteNewPrivateFile(const QString& folder, const QString& name, const QByteArray& bytes);

}  // namespace platform
