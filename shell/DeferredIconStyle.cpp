/*
 * Wraps the platform style and defers loading the two tool bar extension icons: for those,
 * standardIcon returns an icon whose engine asks the wrapped style for the real picture only when
 * the icon is first drawn or measured. Every other standard icon is forwarded unchanged. The
 * layout direction is fixed when the icon is made, taken from the option, else the widget, else
 * the application. The engine keeps the loaded icon, and a clone takes a copy of it once it has
 * been loaded.
 */
#include "shell/DeferredIconStyle.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>
#include <optional>

namespace quendra::shell {
namespace {

// Stands for a standard icon of `style` and asks the style for it the first
// time it is drawn or measured.
class DeferredIconEngine final : public QIconEngine {
public:
    // The style is held through a QPointer, so if it is destroyed before the icon is used, icon()
    // gives an empty QIcon rather than touching a freed object.
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which, Qt::LayoutDirection direction)
        : style_(style), which_(which), direction_(direction) {}

    // Every drawing and measuring override goes through icon(), so whichever of them comes first
    // triggers the load and the rest reuse it.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    // Passes the scale through to the QIcon::pixmap overload that takes a device pixel ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // A style always has a picture for these; saying so without reading it
    // keeps a button's layout from loading it.
    bool isNull() override { return false; }
    [[nodiscard]] QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // A clone made after the first use carries the loaded icon along; one made before it loads on
    // its own when first used.
    [[nodiscard]] QIconEngine* clone() const override {
        auto* copy = new DeferredIconEngine(style_, which_, direction_);
        copy->icon_ = icon_;
        return copy;
    }

private:
    // An empty optional means the style has not been asked yet. Once asked, even an empty result
    // is stored, so a missing style is never asked again.
    const QIcon& icon() {
        if (!icon_) {
            QStyleOption option;
            option.direction = direction_;
            icon_ = style_ ? style_->standardIcon(which_, &option, nullptr) : QIcon();
        }
        return *icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    Qt::LayoutDirection direction_;
    std::optional<QIcon> icon_;
};

// The only two standard pixmaps whose loading is deferred.
bool isOverflowButton(QStyle::StandardPixmap which) {
    return which == QStyle::SP_ToolBarHorizontalExtensionButton ||
           which == QStyle::SP_ToolBarVerticalExtensionButton;
}

} // namespace

DeferredIconStyle::DeferredIconStyle() = default;

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const {
    if (!isOverflowButton(standardIcon)) {
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    // Priority of the direction: the option, then the widget, then the application.
    Qt::LayoutDirection direction = QGuiApplication::layoutDirection();
    if (option != nullptr) {
        direction = option->direction;
    } else if (widget != nullptr) {
        direction = widget->layoutDirection();
    }
    // Asks the wrapped style directly rather than this proxy. The QIcon takes ownership of the
    // engine.
    return QIcon(new DeferredIconEngine(baseStyle(), standardIcon, direction));
}

} // namespace quendra::shell
