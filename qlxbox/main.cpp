// QLXBox: start-up runs before the event loop; the program ends from the parameter
// window's unload, never by returning from exec().
#include "platform/desktop/DeferredStyleIcons.h"
#include "platform/desktop/TerminationSignals.h"
#include "qlxbox/shell/QLXBoxM.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipeSignal();
    platform::IgnoreFileSizeLimitSignal();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // Start-up reads no image file: the style's icons wait until one is drawn.
    platform::DeferStandardIcons();
    qlxbox::shell::StartProgram();
    return app.exec();
}
