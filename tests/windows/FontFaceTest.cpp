// Every window draws its text in the one sans face that the design font resolves to on
// this machine, and the fixed-pitch texts in the one mono face.
#include "platform/desktop/DesignFonts.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"
#include "qlxbox/windows/SysInfoF.h"
#include "qlxbox/windows/VrsionF.h"

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <memory>

using namespace qlxbox::windows;

namespace {

// Builds the windows and compares the font families that they really draw with. Face() asks
// QFontInfo, which reports the font that was matched on this machine, not the name that was
// requested, so the test holds whether the design font is installed or replaced. The expected
// faces come from SansFont and MonoFont by the same way.
QString Face(const QFont& font) { return QFontInfo(font).family(); }

TEST(FontFace, AllWindowsDrawInOneSansFace) {
    const QString sans = Face(platform::SansFont(8.25));
    ASSERT_FALSE(sans.isEmpty());
    auto main = std::make_unique<QLXBoxF>();
    auto test = std::make_unique<QLXTestF>();
    auto about = std::make_unique<VrsionF>();
    auto info = std::make_unique<SysInfoF>();
    const std::pair<const char*, QWidget*> windows[] = {
        {"QLXBoxF", main.get()}, {"QLXTestF", test.get()}, {"VrsionF", about.get()}, {"SysInfoF", info.get()}};
    for (const auto& [name, window] : windows) {
        EXPECT_EQ(Face(window->font()), sans) << name;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            // Fixed-pitch labels are meant to differ from the sans face. The mono face is checked
            // on chosen widgets below.
            if (label->font().fixedPitch()) continue;
            EXPECT_EQ(Face(label->font()), sans) << name << " " << label->text().toStdString();
        }
    }
    const QString mono = Face(platform::MonoFont(9.75));
    EXPECT_EQ(Face(main->VdVolts->font()), mono);
    EXPECT_EQ(Face(main->Label3->font()), mono);
    DevInfoF report;
    EXPECT_EQ(Face(report.txtboxDInfo->font()), mono);
}

}  // namespace
