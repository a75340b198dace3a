// Writes the program icon for the desktop's icon theme, from the drawing the windows show:
//   qlxbox_icons <folder> <size>...
// gives <folder>/hicolor/<size>x<size>/apps/qlxbox.png for each size and
// <folder>/hicolor/scalable/apps/qlxbox.svg.
#include "platform/desktop/ProgramIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

namespace {

// arg() replaces both %1 marks, so size 48 gives hicolor/48x48/apps. mkpath also succeeds when the
// folder is already there, so a second run overwrites the image.
bool WritePng(const QString& root, int size) {
    const QString folder = root + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
    return QDir().mkpath(folder) &&
           platform::ProgramIconImage(size).save(folder + QStringLiteral("/qlxbox.png"), "PNG");
}

bool WriteSvg(const QString& root) {
    const QString folder = root + QStringLiteral("/hicolor/scalable/apps");
    if (!QDir().mkpath(folder)) return false;
    QSvgGenerator svg;
    svg.setFileName(folder + QStringLiteral("/qlxbox.svg"));
    svg.setSize(QSize(32, 32));
    // The view box makes painter coordinates 0 to 32 span the whole picture, at whatever size it
    // is later shown.
    svg.setViewBox(QRect(0, 0, 32, 32));
    svg.setTitle(QStringLiteral("QLXBox"));
    QPainter painter;
    if (!painter.begin(&svg)) return false;
    platform::PaintProgramIcon(painter);
    // Ending the painter completes the SVG document, so this must come before svg is destroyed.
    return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: qlxbox_icons FOLDER SIZE...\n");
        return 2;
    }
    const QString root = args.at(1);
    // Sizes are handled in the order given and the first bad one stops the run with status 1;
    // images already written stay, and the SVG is not reached. Text such as "big" leaves number
    // false.
    for (qsizetype i = 2; i < args.size(); ++i) {
        bool number = false;
        const int size = args.at(i).toInt(&number);
        if (!number || size < 1 || !WritePng(root, size)) {
            std::fprintf(stderr, "qlxbox_icons: cannot write the %s px icon\n", qPrintable(args.at(i)));
            return 1;
        }
    }
    if (!WriteSvg(root)) {
        std::fprintf(stderr, "qlxbox_icons: cannot write the SVG icon\n");
        return 1;
    }
    return 0;
}
