// What the window-manager tests share: waiting for the manager's frame, and a private
// program folder whose configuration file a test writes and reads.
#pragma once

#include "qlxbox/core/SharedTypes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace wmtest {

inline bool Framed(const QWidget& w) { return w.frameGeometry() != w.geometry(); }

// True once the manager has put a frame around the window.
inline bool WaitForFrame(QWidget& w, int milliseconds = 5000) {
    return QTest::qWaitFor([&] { return Framed(w); }, milliseconds);
}

// A window mapped while the manager is still starting may never be framed, so fresh
// probes are tried until one is; false when no manager draws frames.
inline bool AManagerDrawsFrames() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QWidget probe;
        probe.show();
        if (WaitForFrame(probe, 500)) return true;
    }
    return false;
}

// Makes dir the program's folder, with its configuration folder; the file's path, or an
// empty one when the folder could not be made.
inline QString PrivateConfigurationFile(const QTemporaryDir& dir) {
    qlxbox::core::gIdentity.AppFolder = dir.path() + QLatin1Char('/');
    qlxbox::core::gIdentity.AppName = QStringLiteral("QLXBox");
    if (!QDir(dir.path()).mkdir(QStringLiteral("QLXBoxCfg"))) return {};
    return dir.path() + QStringLiteral("/QLXBoxCfg/QLXBox.cfg");
}

}  // namespace wmtest
