/*
 * Derives the window's fonts by scaling the desktop's base font, and its colours from the shared
 * shell palette, so each role follows the system's size and theme.
 */
#include "client/window/TextStyle.h"

#include "shell/Palette.h"

#include <QFontDatabase>
#include <QWidget>

namespace quendra::client::style {
namespace {

QFont scaled(const QFont& base, qreal factor) {
    QFont font = base;
    // A font sized in pixels has no point size, so its pixel size is scaled instead and rounded:
    // 14 px at caption's 0.85 gives 11.9, which becomes 12 px.
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else {
        font.setPixelSize(qRound(base.pixelSize() * factor));
    }
    return font;
}

// The text colour faded towards the background.
QColor faded(const QPalette& palette, qreal strength) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), strength);
}

} // namespace

QColor blend(const QColor& front, const QColor& back, qreal strength) {
    return shell::palette::blend(front, back, strength);
}

QFont title(const QFont& base) {
    QFont font = scaled(base, 2.0);
    font.setWeight(QFont::Bold);
    return font;
}

QFont headline(const QFont& base) {
    QFont font = scaled(base, 1.3);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont callout(const QFont& base) {
    return scaled(base, 0.95);
}

QFont caption(const QFont& base) {
    return scaled(base, 0.85);
}

QFont smallestCaption(const QFont& base) {
    return scaled(base, 0.82);
}

QFont monospacedBody(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A pixel-sized base leaves the fixed font at its own system size.
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF());
    }
    return font;
}

bool isDark(const QPalette& palette) {
    return shell::palette::isDark(palette);
}

QColor secondary(const QPalette& palette) {
    return shell::palette::secondaryText(palette);
}

QColor failure(const QPalette& palette) {
    return shell::palette::failure(palette);
}

QColor teal(const QPalette& palette) {
    return shell::palette::accent(palette);
}

QColor separator(const QPalette& palette) {
    // The text colour blended over the background at strength 0.22, which gives a faint line in
    // either theme.
    return faded(palette, 0.22);
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    // Both roles are set, so a widget drawing with either one takes the colour.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

} // namespace quendra::client::style
