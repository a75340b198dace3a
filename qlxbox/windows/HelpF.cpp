#include "qlxbox/windows/HelpF.h"

#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowState.h"
#include "qlxbox/windows/HelpM.h"
#include "qlxbox/windows/ProgramWindows.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QTextBrowser>

namespace qlxbox::windows {

namespace {
constexpr double ClientWidthTwips = 9330;
constexpr double ClientHeightTwips = 4470;
}  // namespace

HelpF::HelpF(QWidget* parent)
    : QMainWindow(parent,
                  // A tool window stays out of the task bar; the customised frame drops the
                  // minimize and maximize buttons but stays sizeable.
                  Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("HelpF"));
    // No minimize button: nothing would bring it back from there.
    platform::KeepUnminimized(*this);
    setWindowTitle(QStringLiteral("Documentation"));

    HelpBrowser = new QTextBrowser(this);
    HelpBrowser->setObjectName(QStringLiteral("HelpBrowser"));
    setCentralWidget(HelpBrowser);

    // The bar holds the three commands themselves, no drop-down menus.
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);
    Menu_Back = bar->addAction(QStringLiteral(" << "));
    Menu_Back->setObjectName(QStringLiteral("Menu_Back"));
    Menu_Forward = bar->addAction(QStringLiteral(" >>"));
    Menu_Forward->setObjectName(QStringLiteral("Menu_Forward"));
    Menu_Home = bar->addAction(QStringLiteral("  Home  "));
    Menu_Home->setObjectName(QStringLiteral("Menu_Home"));
    connect(Menu_Back, &QAction::triggered, this, &HelpF::Menu_Back_Click);
    connect(Menu_Forward, &QAction::triggered, this, &HelpF::Menu_Forward_Click);
    connect(Menu_Home, &QAction::triggered, this, &HelpF::Menu_Home_Click);

    // The designed size is the browser's; the menu bar comes on top of it.
    resize(platform::TwipsToPixelsX(ClientWidthTwips),
           platform::TwipsToPixelsY(ClientHeightTwips) + bar->sizeHint().height());
}

void HelpF::Menu_Back_Click() {
    // The view reports addresses as parsed URLs, so the start page is compared in that form.
    if (HelpBrowser->source() == QUrl(HelpHomeUrl)) return;
    HelpBrowser->backward();
}

void HelpF::Menu_Forward_Click() { HelpBrowser->forward(); }

void HelpF::Menu_Home_Click() { NavigateHome(); }

void HelpF::closeEvent(QCloseEvent* event) {
    // Page and history survive the user's close.
    HideOnUserClose(*this, *event);
}

QWidget& LoadHelpF() {
    if (gWindows.Help) return *gWindows.Help;
    BuildOnFirstUse(gWindows.Help, [] { return new HelpF; });
    // Built after start-up found the start page, it opens on it as if loaded then.
    NavigateHome();
    return *gWindows.Help;
}

}  // namespace qlxbox::windows
