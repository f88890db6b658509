#include "shell/ButtonStyles.h"

#include "shell/Palette.h"

#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace quendra::shell {
namespace {

constexpr int radius = 6;
// Added to the style's own few pixels between a symbol and the text: a
// symbol drawn to the edge of its square would all but touch the text.
constexpr int symbolGap = 4;

QString rgb(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

QColor fillOf(ButtonStyle style, const QPalette& palette) {
    return style == ButtonStyle::destructive ? palette::destructiveFill(palette)
                                             : palette::accentFill(palette);
}

// One state's rule; a focused button's border is twice as wide, taken from
// its padding so that nothing moves.
QString rule(const QString& selector, const ButtonColours& colours, int border) {
    return QStringLiteral("%1 { background-color: %2; color: %3; border: %4px solid %5;"
                          " padding: %6px %7px; }")
        .arg(selector, rgb(colours.background), rgb(colours.text))
        .arg(border)
        .arg(rgb(colours.border))
        .arg(buttonInsetY - border)
        .arg(buttonInsetX - border);
}

} // namespace

ButtonColours buttonColours(ButtonStyle style, ButtonState state, const QPalette& palette) {
    if (state == ButtonState::disabled) {
        const QColor back = palette.color(QPalette::Disabled, QPalette::Button);
        const QColor text = palette.color(QPalette::Disabled, QPalette::ButtonText);
        return {back, text, palette::blend(text, back, 0.3)};
    }
    if (style == ButtonStyle::plain) {
        const QColor back = palette.color(QPalette::Active, QPalette::Button);
        const QColor text = palette.color(QPalette::Active, QPalette::ButtonText);
        switch (state) {
        case ButtonState::hover:
            return {back, text, palette::blend(text, back, 0.45)};
        case ButtonState::pressed:
            return {palette::blend(text, back, 0.12), text, palette::blend(text, back, 0.45)};
        case ButtonState::focused:
            return {back, text, palette::accent(palette)};
        default:
            return {back, text, palette::blend(text, back, 0.25)};
        }
    }
    const QColor fill = fillOf(style, palette);
    const QColor text(Qt::white);
    switch (state) {
    case ButtonState::hover:
        return {fill.darker(110), text, fill.darker(110)};
    case ButtonState::pressed:
        return {fill.darker(125), text, fill.darker(125)};
    case ButtonState::focused:
        // A ring in the window's text colour stands out from the fill and
        // from the window alike.
        return {fill, text, palette.color(QPalette::Active, QPalette::WindowText)};
    default:
        return {fill, text, fill};
    }
}

void styleButton(QPushButton& button, ButtonStyle style, const QPalette& palette) {
    const auto colours = [&](ButtonState state) {
        return buttonColours(style, state, palette);
    };
    const QString weight =
        style == ButtonStyle::plain ? QString() : QStringLiteral("font-weight: 600;");
    // Later rules win: disabled comes last so that a disabled button that
    // had the focus still looks disabled.
    button.setStyleSheet(
        QStringLiteral("QPushButton { border-radius: %1px; min-height: %2px; %3 }")
            .arg(radius)
            .arg(buttonSymbolSize)
            .arg(weight) +
        rule(QStringLiteral("QPushButton"), colours(ButtonState::normal), 1) +
        rule(QStringLiteral("QPushButton:hover"), colours(ButtonState::hover), 1) +
        rule(QStringLiteral("QPushButton:focus"), colours(ButtonState::focused), 2) +
        rule(QStringLiteral("QPushButton:pressed"), colours(ButtonState::pressed), 1) +
        rule(QStringLiteral("QPushButton:disabled"), colours(ButtonState::disabled), 1));
}

void setButtonSymbol(QPushButton& button, const QIcon& symbol) {
    const QSize square(buttonSymbolSize, buttonSymbolSize);
    const QSize room(buttonSymbolSize + symbolGap, buttonSymbolSize);
    button.setIconSize(room);
    if (symbol.isNull()) {
        button.setIcon(QIcon());
        return;
    }
    QIcon spaced;
    for (const qreal scale : {1.0, 2.0}) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            QPixmap canvas(room * scale);
            canvas.fill(Qt::transparent);
            canvas.setDevicePixelRatio(scale);
            QPainter painter(&canvas);
            painter.drawPixmap(QRect(QPoint(0, 0), square), symbol.pixmap(square, scale, mode));
            painter.end();
            spaced.addPixmap(canvas, mode);
        }
    }
    button.setIcon(spaced);
}

} // namespace quendra::shell
