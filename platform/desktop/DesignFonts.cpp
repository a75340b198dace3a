/*
 * Builds the sans and fixed-width fonts from ordered family lists: Qt takes the first family it
 * finds installed and falls back on the style hint when none is.
 */
#include "platform/desktop/DesignFonts.h"

#include <QStringList>

namespace platform {

namespace {

QFont Font(const QStringList& families, QFont::StyleHint hint, double points, bool bold) {
    // first() needs a non-empty list, which both callers pass.
    QFont font(families.first());
    font.setFamilies(families);
    font.setStyleHint(hint);
    // The size must be above zero; Qt warns and ignores any other, leaving the default size.
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

}  // namespace

QFont SansFont(double points, bool bold) {
    static const QStringList families = {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                                         QStringLiteral("Arial"),         QStringLiteral("Liberation Sans"),
                                         QStringLiteral("Nimbus Sans"),   QStringLiteral("Helvetica")};
    return Font(families, QFont::SansSerif, points, bold);
}

QFont MonoFont(double points, bool bold) {
    static const QStringList families = {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                                         QStringLiteral("Nimbus Mono PS"), QStringLiteral("Courier")};
    QFont font = Font(families, QFont::TypeWriter, points, bold);
    font.setFixedPitch(true);
    return font;
}

}  // namespace platform
