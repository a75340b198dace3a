// Documentation: finding the start page at start-up and showing it in HelpF.
#pragma once

#include <QString>

namespace qlxbox::windows {

inline QString HelpHomeUrl;

// Finds the start page and enables the main window's "&Documentation"; the window itself
// is built on first use and opens on that page.
void SetupDocumentation();
void ResolveHelpUrl();
QString ToFileUrl(const QString& path);
void NavigateHome();
void CloseDocumentation();
// The main window's "&Documentation" command: home page if nothing shown yet, then show.
void ShowDocumentation();

}  // namespace qlxbox::windows
