// The program's style draws what its base style draws: the standard icons, made only
// when used, and Fusion's group-box frame, read without asking the image plugins.
#include "platform/desktop/DeferredStyleIcons.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <memory>

namespace {

using platform::DeferredIconStyle;

// Both styles are built on Fusion, so a difference can only come from the deferring. An icon that
// is null in the base style must be null here as well.
TEST(DeferredIconStyle, StandardIconsAreTheBaseStylesOwn) {
    // QStyleFactory::create leaves ownership with the caller.
    const std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("fusion")));
    DeferredIconStyle style(QStringLiteral("fusion"));
    const QStyle::StandardPixmap icons[] = {QStyle::SP_ToolBarHorizontalExtensionButton,
                                            QStyle::SP_MessageBoxInformation,
                                            QStyle::SP_MessageBoxWarning,
                                            QStyle::SP_MessageBoxCritical,
                                            QStyle::SP_MessageBoxQuestion,
                                            QStyle::SP_DialogOkButton,
                                            QStyle::SP_ArrowBack,
                                            QStyle::SP_TitleBarCloseButton,
                                            QStyle::SP_CustomBase};
    for (const QStyle::StandardPixmap which : icons) {
        SCOPED_TRACE(static_cast<int>(which));
        const QIcon expected = base->standardIcon(which);
        const QIcon deferred = style.standardIcon(which, nullptr, nullptr);
        EXPECT_EQ(deferred.isNull(), expected.isNull());
        EXPECT_EQ(deferred.availableSizes(), expected.availableSizes());
        // Asking for several sizes also compares how each icon picks or scales a pixmap when it
        // has none of exactly that size.
        for (const int size : {8, 16, 32, 48}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(deferred.actualSize(QSize(size, size)), expected.actualSize(QSize(size, size)));
            // Pixmaps have no comparison of their own, so they are compared as images, pixel by
            // pixel.
            EXPECT_EQ(deferred.pixmap(size).toImage(), expected.pixmap(size).toImage());
            EXPECT_EQ(deferred.pixmap(size, QIcon::Disabled).toImage(),
                      expected.pixmap(size, QIcon::Disabled).toImage());
        }
    }
}

// A deferred icon is drawn only when a pixmap is asked for, which here happens after the label is
// gone. The icon must therefore not depend on the widget it was requested for, and a copy must
// draw as the first one would.
TEST(DeferredIconStyle, AnIconCopiedOrKeptLongerThanItsWidgetStillDraws) {
    const std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("fusion")));
    DeferredIconStyle style(QStringLiteral("fusion"));
    QIcon copy;
    {
        QLabel owner;
        copy = style.standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &owner);
    }
    EXPECT_EQ(copy.pixmap(32).toImage(), base->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage());
}

// One look of a group box. The name only labels a failure; the title and the two flags change how
// the frame and its heading are drawn.
struct BoxCase {
    const char* name;
    QString title;
    bool checkable;
    bool flat;
};

// The box drawn by a style of its own; its contents share the application's.
QImage Drawn(QStyle& style, const BoxCase& c) {
    QGroupBox box(c.title);
    box.setCheckable(c.checkable);
    box.setFlat(c.flat);
    // setStyle does not take ownership, so the caller's style must outlive the box, as it does in
    // the test below.
    box.setStyle(&style);
    auto* layout = new QVBoxLayout(&box);
    // The box's layout gives the check box its parent, so it is deleted with the box.
    layout->addWidget(new QCheckBox(QStringLiteral("Range 1")));
    // A fixed size makes the two images comparable, as images of different sizes are never equal.
    box.resize(180, 90);
    // grab() renders the widget into a pixmap without showing it on the screen.
    return box.grab().toImage();
}

TEST(DeferredIconStyle, GroupBoxesLookAsInFusion) {
    const BoxCase cases[] = {
        {"titled", QStringLiteral("Id Range"), false, false},   {"untitled", QString(), false, false},
        {"checkable", QStringLiteral("Id Range"), true, false}, {"checkable without a title", QString(), true, false},
        {"flat", QStringLiteral("Id Range"), false, true},
    };
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    DeferredIconStyle style(QStringLiteral("fusion"));
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh box for each style, so no state carries over from one drawing
        // to the other.
        EXPECT_EQ(Drawn(style, c), Drawn(*fusion, c));
    }
}

}  // namespace
