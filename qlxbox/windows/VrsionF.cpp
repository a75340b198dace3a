// The About window.
#include "qlxbox/windows/VrsionF.h"

#include "platform/desktop/DesignFonts.h"
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/WindowPlace.h"

#include <qdrawutil.h>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qlxbox::windows {

namespace {
// The hex notes put blue first and red last: C0, FF, FF is blue 192, green 255, red 255, while
// QColor takes red first.
const QColor PanelColour(255, 255, 192);   // &H00C0FFFF&
const QColor ButtonColour(212, 208, 200);  // &H00C8D0D4&
// Without a title bar the window draws its own fixed dialog border, in pixels.
constexpr int BorderPixels = 3;

QFont SansSerif(double points) { return platform::SansFont(points); }

// The rectangle is in twips and is converted here; QRect merely carries the four numbers. The font
// must be set before the size hint is taken, since the hint depends on it. With autoSize the given
// width and height are replaced. The parent owns the label.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, double points, QRect twips, bool autoSize) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(SansSerif(points));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(platform::TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // A label that sizes itself keeps its left edge and takes its text's size.
    if (autoSize) label->resize(label->sizeHint());
    return label;
}
}  // namespace

// Builds the controls once; Qt's parent links own them. QLX_VERSION has to be a string literal,
// because it is joined to the text around it at compile time.
VrsionF::VrsionF(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("VrsionF"));
    setFont(SansSerif(8.25));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PanelColour);
    setPalette(pal);

    // The border is added outside the designed area, 6 pixels in each direction, so the controls
    // keep their full space and count their positions from Client's corner.
    const QSize client(platform::TwipsToPixelsX(5025), platform::TwipsToPixelsY(3000));
    setFixedSize(client + QSize(2 * BorderPixels, 2 * BorderPixels));
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    Client->setGeometry(QRect(QPoint(BorderPixels, BorderPixels), client));

    VrsionLbl = MakeLabel(Client, "VrsionLbl", QStringLiteral("QLXBox - Current Measurement"), 12,
                          QRect(240, 240, 4575, 300), false);
    Label1 = MakeLabel(Client, "Label1", QStringLiteral("2021-05-01"), 12, QRect(1740, 720, 1425, 300), true);
    Label2 = MakeLabel(Client, "Label2", QStringLiteral("By"), 9.75, QRect(720, 1440, 315, 240), true);
    Label3 = MakeLabel(Client, "Label3", QStringLiteral("QLXBox developers"), 9.75, QRect(1200, 1440, 2505, 240), true);
    // The year notice carries the version the package is built with.
    Label4 = MakeLabel(Client, "Label4", QStringLiteral("Version " QLX_VERSION) + QString::fromUtf8(", \u00A9 2026"),
                       9.75, QRect(1980, 1800, 855, 240), true);

    // The picture fills its own background, so it needs its own palette entry to match the panel
    // behind it.
    Picture1 = new QLabel(Client);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(platform::TwipsRect(480, 2160, 495, 495));
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1->setAutoFillBackground(true);
    QPalette picturePalette = Picture1->palette();
    picturePalette.setColor(QPalette::Window, PanelColour);
    Picture1->setPalette(picturePalette);
    Picture1->setPixmap(platform::ProgramIconPixmap());

    Ok = new QPushButton(QStringLiteral(" &Ok"), Client);
    Ok->setObjectName(QStringLiteral("Ok"));
    Ok->setFont(SansSerif(9.75));
    Ok->setGeometry(platform::TwipsRect(4040, 2080, 615, 615));
    QPalette buttonPalette = Ok->palette();
    buttonPalette.setColor(QPalette::Button, ButtonColour);
    Ok->setPalette(buttonPalette);
    connect(Ok, &QPushButton::clicked, this, &VrsionF::Ok_Click);

    setWindowIcon(platform::ProgramIcon());
}

// Only hides the window. The object lives on, so the pointer in gWindows.Vrsion stays valid and
// the window can be shown again.
void VrsionF::Ok_Click() { hide(); }

// The offset depends on the outer size, so a new size needs a new position. CentreOnScreen only
// moves the window, so it does not lead back into this handler.
void VrsionF::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    CentreOnScreen(*this);
}

// Centred again at each showing, because the window is kept between showings and the screen may
// have changed meanwhile.
void VrsionF::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    CentreOnScreen(*this);
}

void VrsionF::paintEvent(QPaintEvent*) {
    // A raised two-line edge and one line of face colour, as a fixed dialog frame looks.
    QPainter painter(this);
    // Built from the face colour alone, the palette derives the light and dark shades that the
    // raised edge is drawn with.
    const QPalette frame(ButtonColour);
    // The order matters: the face colour covers everything, the panel colour then covers all but
    // the outer 3 pixels, and the edge goes over the outermost 2. One pixel of face colour remains
    // between edge and panel.
    painter.fillRect(rect(), ButtonColour);
    painter.fillRect(rect().adjusted(BorderPixels, BorderPixels, -BorderPixels, -BorderPixels), PanelColour);
    qDrawWinPanel(&painter, rect(), frame, false);
}

void VrsionF::closeEvent(QCloseEvent* event) { HideOnUserClose(*this, *event); }

// The window is built without a parent, so it is a top-level window and no other widget deletes
// it.
QWidget& LoadVrsionF() {
    return BuildOnFirstUse(gWindows.Vrsion, [] { return new VrsionF; });
}

}  // namespace qlxbox::windows
