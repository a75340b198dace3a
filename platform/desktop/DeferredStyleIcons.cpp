// An icon engine that asks the style for the icon only when the icon is used, and
// Fusion's group-box frame drawn from its image read without plugins.
#include "platform/desktop/DeferredStyleIcons.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QGroupBox>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <memory>
#include <optional>

namespace platform {
namespace {

// What the style was asked, and the icon once it was made; shared by the copies.
struct IconRequest {
    QPointer<const QStyle> style;
    QStyle::StandardPixmap which;
    std::optional<QStyleOption> option;  // the fields every option has; a subclass's are not kept
    QPointer<const QWidget> widget;
    std::optional<QIcon> made;

    const QIcon& icon() {
        if (!made) {
            const QStyle* from = style ? style.data() : QApplication::style();
            made = from->standardIcon(which, option ? &*option : nullptr, widget.data());
        }
        return *made;
    }
};

class DeferredIconEngine final : public QIconEngine {
public:
    explicit DeferredIconEngine(std::shared_ptr<IconRequest> request) : request_(std::move(request)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        request_->icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // At a device pixel ratio of 1, so that the outer icon's scaling is not applied twice.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return request_->icon().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return request_->icon().isNull() ? QSize() : pixmap(size, mode, state).size();
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return request_->icon().availableSizes(mode, state);
    }
    QString iconName() override { return request_->icon().name(); }
    bool isNull() override { return request_->icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(request_); }

private:
    std::shared_ptr<IconRequest> request_;
};

}  // namespace

DeferredIconStyle::DeferredIconStyle(const QString& styleName)
    : QProxyStyle(styleName), fusion_(baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0) {}

void DeferredIconStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    if (element != PE_FrameGroupBox || !fusion_ || !option) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    if (groupBoxFrame_.isNull()) {
        QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"), "png");
        reader.setAutoDetectImageFormat(false);
        groupBoxFrame_ = QPixmap::fromImage(reader.read());
    }
    if (groupBoxFrame_.isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The frame starts below the title line (an indicator or the text, whichever is
    // higher), or near the top where there is neither.
    constexpr int belowTitle = 3;
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const bool titled = !box || box->isCheckable() || !box->title().isEmpty();
    const int top =
        titled ? qMax(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height()) + belowTitle : belowTitle;
    qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6), groupBoxFrame_);
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    auto request = std::make_shared<IconRequest>();
    request->style = baseStyle();
    request->which = icon;
    if (option) request->option = *option;
    request->widget = widget;
    return QIcon(new DeferredIconEngine(std::move(request)));
}

void DeferStandardIcons() { QApplication::setStyle(new DeferredIconStyle(QApplication::style()->name())); }

}  // namespace platform
