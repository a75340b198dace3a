/*
 * Changes four roles in the form's own palette, which its child widgets inherit.
 */
#include "platform/desktop/FormColours.h"

#include <QPalette>
#include <QWidget>

namespace platform {

void ApplyFormColours(QWidget& form) {
    QPalette colours = form.palette();
    colours.setColor(QPalette::Window, FormBackColour);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        colours.setColor(role, Qt::black);
    form.setPalette(colours);
    // A child widget does not paint its Window colour without this.
    form.setAutoFillBackground(true);
}

}  // namespace platform
