#include "qlxbox/windows/HelpM.h"

#include "platform/desktop/WindowState.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/core/StringM.h"
#include "qlxbox/windows/HelpF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"

#include <QAction>
#include <QFile>
#include <QTextBrowser>
#include <QUrl>

namespace qlxbox::windows {

using core::gIdentity;
using core::TrimSpaces;

namespace {

bool Opens(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// The start page named by the pointer file, or empty when the file names none or cannot
// be read to its end.
QString PointerFileCandidate(const QString& pointerPath) {
    QFile file(pointerPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return {};

    QString candidate;
    bool inHelp = false;
    // Lines end at LF, CR LF or a lone CR, so files written on any system read the same.
    QString text = QString::fromLocal8Bit(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = TrimSpaces(raw);
        if (line.startsWith(QLatin1Char('['))) {
            inHelp = line.contains(QLatin1String("[HELP]"), Qt::CaseInsensitive);
        } else if (inHelp && line.left(4).compare(QLatin1String("FILE"), Qt::CaseInsensitive) == 0) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            candidate = TrimSpaces(eq < 0 ? line : line.mid(eq + 1));
        }
    }
    return candidate;
}

HelpF* HelpWindow() { return qobject_cast<HelpF*>(gWindows.Help.data()); }

}  // namespace

void ResolveHelpUrl() {
    const QString base = gIdentity.AppFolder + gIdentity.AppName;
    QString path = PointerFileCandidate(base + QStringLiteral("Cfg/") + gIdentity.AppName + QStringLiteral("Hlp.url"));
    if (path.isEmpty() || !Opens(path)) {
        path = base + QStringLiteral("Hlp/") + gIdentity.AppName + QStringLiteral(".htm");
        if (!Opens(path)) {
            HelpHomeUrl.clear();
            return;
        }
    }
    HelpHomeUrl = ToFileUrl(path);
}

QString ToFileUrl(const QString& path) {
    QString url = path;
    url.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (url.isEmpty()) return {};
    // An absolute path of this system takes the platform's file-URL form: its own root
    // slash, and '#', '?' and '%' escaped so that they stay part of the path (spaces and
    // other characters stay readable). Drive paths and paths that start with two
    // separators keep the plain rule.
    if (url.startsWith(QLatin1Char('/')) && !url.startsWith(QLatin1String("//")))
        return QUrl::fromLocalFile(url).toString();
    return QStringLiteral("file:///") + url;
}

void NavigateHome() {
    HelpF* help = HelpWindow();
    if (!help || HelpHomeUrl.isEmpty()) return;
    help->HelpBrowser->setSource(QUrl(HelpHomeUrl));
}

void SetupDocumentation() {
    ResolveHelpUrl();
    if (HelpHomeUrl.isEmpty()) return;
    if (gWindows.Main && gWindows.Main->Menu_Help_Documentation)
        gWindows.Main->Menu_Help_Documentation->setEnabled(true);
    NavigateHome();
}

void CloseDocumentation() {
    if (gWindows.Help) gWindows.Help->close();
}

void ShowDocumentation() {
    HelpF* help = qobject_cast<HelpF*>(&LoadHelpF());
    if (!help) return;
    if (help->HelpBrowser->source().isEmpty()) NavigateHome();
    // Already open behind another window or minimized, it comes to the front, as a shown
    // form does.
    platform::ShowAndActivate(*help);
}

}  // namespace qlxbox::windows
