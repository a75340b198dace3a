// Where the configuration file lives: beside the program, as a build tree or a copied
// folder keeps it, or in the user's own configuration folder when the program's folder
// is not theirs to write (an installed program belongs to root).
#pragma once

#include <QString>

namespace qlxbox {

// AppFolder + AppName + "Cfg/" + AppName + ".cfg".
QString PortableConfigurationPath();
// <user configuration home>/AppName/AppName.cfg; empty when no home folder is known.
QString UserConfigurationPath();
// The portable path while its folder exists and may be written, otherwise the user's
// (the portable one again when the user has no configuration home).
QString ChooseConfigurationPath();
// Before a save to path: the user's folder is created (0700) when it is missing; the
// portable folder never is. 0, or the errno of the call that failed.
int PrepareConfigurationFolder(const QString& path);

}  // namespace qlxbox
