#include "server/window/Appearance.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace quendra::server::appearance {
namespace {

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

} // namespace

QColor teal() {
    return {48, 176, 199};
}

QColor green() {
    return {40, 180, 80};
}

QColor orange() {
    return {255, 149, 0};
}

QColor red() {
    return {220, 50, 40};
}

QColor secondary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.6);
}

QColor tertiary(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.38);
}

QColor cardFill(const QWidget& widget) {
    return withAlpha(widget.palette().color(QPalette::WindowText), 0.06);
}

QFont font(TextStyle style, bool bold) {
    QFont font = QApplication::font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::largeTitle:
        font.setPointSizeF(base * 2.0);
        break;
    case TextStyle::headline:
        font.setPointSizeF(base * 1.1);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::body:
        break;
    case TextStyle::callout:
        font.setPointSizeF(base * 0.95);
        break;
    case TextStyle::caption:
        font.setPointSizeF(std::max(base * 0.85, 8.0));
        break;
    }
    if (bold) {
        font.setWeight(QFont::Bold);
    }
    return font;
}

QLabel* label(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font(style));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label.setPalette(palette);
}

void makeSelectable(QLabel& label) {
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setCursor(Qt::IBeamCursor);
}

void makeProminent(QPushButton& button, const QColor& tint) {
    const QColor pressed = tint.darker(120);
    const QColor disabled = withAlpha(tint, 0.4);
    button.setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: "
                                        "none; border-radius: 6px; padding: 6px 14px; }"
                                        "QPushButton:pressed { background-color: %2; }"
                                        "QPushButton:disabled { background-color: %3; color: "
                                        "rgba(255, 255, 255, 200); }")
                             .arg(rgba(tint), rgba(pressed), rgba(disabled)));
}

void makeBordered(QPushButton& button) {
    const QColor text = button.palette().color(QPalette::ButtonText);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background-color: palette(button); border: 1px solid %1; "
                       "border-radius: 6px; padding: 5px 12px; }"
                       "QPushButton:hover { border-color: %2; }"
                       "QPushButton:pressed { background-color: palette(midlight); }"
                       "QPushButton:focus { border-color: %3; }"
                       "QPushButton:disabled { color: %4; border-color: %5; }")
            .arg(rgba(withAlpha(text, 0.25)), rgba(withAlpha(text, 0.45)), rgba(teal()),
                 rgba(withAlpha(text, 0.4)), rgba(withAlpha(text, 0.15))));
}

void fitMinimumHeight(QWidget& window, int minimumHeight) {
    QLayout* layout = window.layout();
    if (layout == nullptr) {
        return;
    }
    const int needed = layout->hasHeightForWidth()
                           ? layout->totalHeightForWidth(window.minimumWidth())
                           : layout->totalMinimumSize().height();
    window.setMinimumHeight(std::max(minimumHeight, needed));
}

void makeCard(QWidget& widget, int radius) {
    widget.setAttribute(Qt::WA_StyledBackground);
    widget.setObjectName(widget.objectName().isEmpty() ? QStringLiteral("card")
                                                       : widget.objectName());
    widget.setStyleSheet(QStringLiteral("#%1 { background-color: %2; border-radius: %3px; }")
                             .arg(widget.objectName(), rgba(cardFill(widget)))
                             .arg(radius));
}

} // namespace quendra::server::appearance
