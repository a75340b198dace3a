/*
 * Hands a folder to the installed service, or to QDesktopServices as a file URL when none is set;
 * the service is not owned.
 */
#include "platform/desktop/DesktopFolder.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

namespace {

DesktopFolderService* gService = nullptr;

}  // namespace

bool OpenFolderOnDesktop(const QString& folder) {
    if (gService) return gService->open(folder);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void SetDesktopFolderService(DesktopFolderService* service) { gService = service; }

}  // namespace platform
