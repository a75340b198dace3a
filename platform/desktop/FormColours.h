// The parameter windows' colours: the form's grey-beige background, &H00C8D4D8&, under
// black writing, as both programs' copies of the window and the exerciser show them.
#pragma once

#include <QColor>

class QWidget;

namespace platform {

inline const QColor FormBackColour(216, 212, 200);  // &H00C8D4D8&: red 216, green 212, blue 200

// The form and every control it holds that takes its background from the form (frames,
// option buttons, labels) in FormBackColour, their text black.
void ApplyFormColours(QWidget& form);

}  // namespace platform
