// Showing a folder to the user in the desktop's file manager, through one seam so tests
// see what was asked instead of a file manager opening.
#pragma once

#include <QString>

namespace platform {

class DesktopFolderService {
public:
    virtual ~DesktopFolderService() = default;
    // False when the desktop has no program to show it.
    virtual bool open(const QString& folder) = 0;
};

bool OpenFolderOnDesktop(const QString& folder);

// nullptr goes back to the desktop's own (QDesktopServices).
void SetDesktopFolderService(DesktopFolderService* service);

}  // namespace platform
