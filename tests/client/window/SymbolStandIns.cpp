/*
 * Supplies a ClientSymbols function that draws its own icons with QPainter rather than using the
 * app's symbols. "server.rack" and "globe" get outline drawings, and every other name gets the
 * filled head-with-brain path. Each returned icon holds square pixmaps at nine sizes from 16 to 80
 * pixels, all in the requested colour on a transparent background.
 */
#include "SymbolStandIns.h"

#include "tools/icon/HeadWithBrain.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quendra::client::test {
namespace {

void drawRack(QPainter& painter, qreal side, const QColor& color) {
    // The stroke grows with the side but never drops below 1.2; at 36 pixels it is 36 / 18 = 2.
    const qreal line = qMax(1.2, side / 18);
    painter.setPen(QPen(color, line));
    // Each shelf gets a third of the space inside the stroke margins; at 36 pixels with a line of
    // 2 that is (36 − 4) / 3 ≈ 10.67.
    const qreal unit = (side - 2 * line) / 3.0;
    for (int i = 0; i < 3; ++i) {
        // Each shelf starts 8% into its unit and is 84% of it tall, leaving a 16% gap between
        // neighbouring shelves.
        const QRectF shelf(line, line + i * unit + unit * 0.08, side - 2 * line, unit * 0.84);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shelf, unit * 0.18, unit * 0.18);
        painter.setBrush(color);
        const qreal dot = unit * 0.16;
        // The brush is set to the colour just before, so the dot is filled while the shelf outline
        // above is not.
        painter.drawEllipse(QPointF(shelf.left() + unit * 0.45, shelf.center().y()), dot, dot);
        painter.drawLine(QPointF(shelf.center().x(), shelf.center().y()),
                         QPointF(shelf.right() - unit * 0.4, shelf.center().y()));
    }
}

void drawGlobe(QPainter& painter, qreal side, const QColor& color) {
    // The globe's stroke is a little heavier than the rack's, at a sixteenth of the side with a
    // floor of 1.1.
    const qreal line = qMax(1.1, side / 16);
    painter.setPen(QPen(color, line));
    painter.setBrush(Qt::NoBrush);
    const QRectF ball(line, line, side - 2 * line, side - 2 * line);
    painter.drawEllipse(ball);
    // The same ellipse narrowed by 28% of its width on each side draws the two meridian curves.
    painter.drawEllipse(ball.adjusted(ball.width() * 0.28, 0, -ball.width() * 0.28, 0));
    painter.drawLine(QPointF(ball.center().x(), ball.top()),
                     QPointF(ball.center().x(), ball.bottom()));
    painter.drawLine(QPointF(ball.left(), ball.center().y()),
                     QPointF(ball.right(), ball.center().y()));
    // The two latitude lines sit a quarter of the height from top and bottom and are shortened by
    // 7% of the width at each end.
    const qreal band = ball.height() * 0.25;
    const qreal inset = ball.width() * 0.07;
    painter.drawLine(QPointF(ball.left() + inset, ball.top() + band),
                     QPointF(ball.right() - inset, ball.top() + band));
    painter.drawLine(QPointF(ball.left() + inset, ball.bottom() - band),
                     QPointF(ball.right() - inset, ball.bottom() - band));
}

void drawBrain(QPainter& painter, qreal side, const QColor& color) {
    const QPainterPath shape = headWithBrain();
    const QRectF box = shape.boundingRect();
    // Scaling by the larger dimension fits the whole shape in the square without distortion.
    const qreal scale = side / qMax(box.width(), box.height());
    // These transforms apply to points in reverse order: move the shape's corner to the origin,
    // scale, then centre the shorter dimension within the square.
    painter.translate((side - box.width() * scale) / 2, (side - box.height() * scale) / 2);
    painter.scale(scale, scale);
    painter.translate(-box.topLeft());
    painter.fillPath(shape, color);
}

QPixmap draw(const QString& name, int pixels, const QColor& color) {
    QPixmap pixmap(pixels, pixels);
    // A new QPixmap's contents are undefined, so it is cleared to transparent first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (name == QStringLiteral("server.rack")) {
        drawRack(painter, pixels, color);
    } else if (name == QStringLiteral("globe")) {
        drawGlobe(painter, pixels, color);
    } else {
        // Any name not matched above is drawn as the head with brain.
        drawBrain(painter, pixels, color);
    }
    return pixmap;
}

} // namespace

ClientSymbols symbolStandIns() {
    return [](const QString& name, const QColor& color) {
        QIcon icon;
        // Several sizes let QIcon pick the pixmap nearest to the size it is asked for.
        for (const int pixels : {16, 20, 32, 36, 40, 48, 64, 72, 80}) {
            icon.addPixmap(draw(name, pixels, color));
        }
        return icon;
    };
}

} // namespace quendra::client::test
