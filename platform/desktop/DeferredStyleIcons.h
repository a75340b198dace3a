// The application's style, drawing as it does but reading no image file by name before
// one is drawn. Qt's image reader, given a file by name, loads every image-format
// plugin (and through the SVG one Qt Svg) to ask each whether it reads the file. Qt's
// styles read their standard icons from files as soon as a widget asks for one (a menu
// bar asks for its extension button's when it is made), and Fusion reads its group-box
// frame from a file at every first paint.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QProxyStyle>

namespace platform {

class DeferredIconStyle final : public QProxyStyle {
public:
    explicit DeferredIconStyle(const QString& styleName);
    // An icon that asks the style for the real one when it is first drawn or measured.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override;
    // Fusion's group-box frame, from its image read as PNG, which asks no plugin.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;

private:
    bool fusion_ = false;
    mutable QPixmap groupBoxFrame_;
};

// Puts the application's current style under a DeferredIconStyle. After QApplication.
void DeferStandardIcons();

}  // namespace platform
