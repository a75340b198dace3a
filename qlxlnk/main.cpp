// QLXLnk: the link client that drives a running QLXBox from its own parameter window.
#include "qlxlnk/QLXLnkF.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qlxlnk::QLXLnkF window;
    window.show();
    return app.exec();
}
