#include "uninstaller/window/TextStyles.h"

#include "shell/Palette.h"

#include <QPalette>
#include <algorithm>

namespace quendra::window {

void applyStyle(QWidget* widget, TextStyle style) {
    QFont font = widget->font();
    const qreal body = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
    case TextStyle::largeTitle:
        font.setPointSizeF(body * 2);
        font.setBold(true);
        break;
    case TextStyle::headline:
        font.setBold(true);
        break;
    case TextStyle::callout:
        font.setPointSizeF(body * 12 / 13);
        break;
    case TextStyle::caption:
        // Desktop body text is smaller than the 13 points the sizes come
        // from; below 8 points a caption stops being readable.
        font.setPointSizeF(std::max(body * 10 / 13, 8.0));
        break;
    }
    widget->setFont(font);
}

void makeSecondary(QWidget* widget, const QPalette& palette) {
    setTextColor(widget, shell::palette::secondaryText(palette));
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* selectableLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Paths and messages are shown as text, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    // Long paths must not widen the window; the layout decides the width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    applyStyle(label, style);
    return label;
}

} // namespace quendra::window
