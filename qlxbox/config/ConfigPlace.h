// Where the configuration file lives: beside the program, as a build tree or a copied
// folder keeps it, or in the user's own configuration folder when the program's folder
// is not theirs to write (an installed program belongs to root). The user's folder and
// file are used only while they are the user's alone.
#pragma once

#include "platform/files/PrivatePlace.h"

#include <QString>

namespace qlxbox::config {

// AppFolder + AppName + "Cfg/" + AppName + ".cfg".
QString PortableConfigurationPath();
// <user configuration home>/AppName/AppName.cfg; empty when no home folder is known.
QString UserConfigurationPath();
// The portable path while its folder exists and may be written, otherwise the user's
// (the portable one again when the user has no configuration home).
QString ChooseConfigurationPath();
// For the user's place: the configuration home and AppName/ below it must be the user's
// and writable by no group or others, and the file the user's (a link only of the user's,
// in a folder of the user's). The portable place passes: its folder is one this user may
// write, and a link there is followed as it stands.
platform::PlaceRefusal CheckConfigurationPlace(const QString& path);
// Before a save to path: the checks above, and the user's folder created (0700) when it is
// missing; the portable folder never is. Refused, or the errno of the call that failed.
platform::PlaceRefusal PrepareConfigurationFolder(const QString& path);
// While the user's own file is not there yet and the program's folder is not the user's
// to write (an installed or shared copy), the file beside the program is the starting
// point: only one owned by root or the user, in a folder no other user can write. Empty
// when there is none.
QString ConfigurationSeedPath();

}  // namespace qlxbox::config
