/*
 * Turns the shell's drawn symbols into single-colour images for the windows. tintedSymbol renders
 * an icon at one size, then repaints every covered pixel in the chosen colour. tintedIcon builds a
 * button icon from it at three sizes.
 */
#include "server/window/Symbols.h"

#include "shell/Symbols.h"

#include <QPainter>

namespace quendra::server {

QIcon drawnSymbol(const QString& name) {
    // The windows tint the shape themselves; its colour does not matter.
    return shell::symbolIcon(name, Qt::black);
}

QPixmap tintedSymbol(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio) {
    if (icon.isNull()) {
        return {};
    }
    QPixmap shape = icon.pixmap(QSize(size, size), devicePixelRatio);
    QPixmap tinted(shape.size());
    tinted.setDevicePixelRatio(shape.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(0, 0, shape);
    // SourceIn keeps the alpha of the shape drawn first and takes only the colour from the fill,
    // so the shape's antialiased edges survive in `colour`.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), colour);
    return tinted;
}

QIcon tintedIcon(const QIcon& icon, const QColor& colour) {
    if (icon.isNull()) {
        return {};
    }
    QColor faint = colour;
    // setAlphaF replaces any alpha the colour had. Each of the sizes 16, 24 and 32 gets a Normal
    // pixmap at full colour and a Disabled one at 35% opacity.
    faint.setAlphaF(0.35f);
    QIcon result;
    for (const int size : {16, 24, 32}) {
        result.addPixmap(tintedSymbol(icon, size, colour, 1.0), QIcon::Normal);
        result.addPixmap(tintedSymbol(icon, size, faint, 1.0), QIcon::Disabled);
    }
    return result;
}

} // namespace quendra::server
