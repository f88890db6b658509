/*
 * Draws the app icon with QPainter onto a transparent, premultiplied RGBA square. The plate goes
 * down first, a rounded square with a top-to-bottom gradient; then the head-with-brain symbol is
 * scaled and centred on top. renderIcon makes the image and render encodes it as PNG in memory.
 * Each returns an empty result at the first step that fails. Every measure is a fraction of the
 * side, so each size is the same picture.
 */
#include "tools/icon/IconRenderer.h"

#include "tools/icon/HeadWithBrain.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QTransform>
#include <algorithm>

namespace quendra {

namespace {

const QColor gradientStart = QColor::fromRgbF(0.075F, 0.15F, 0.21F);
const QColor gradientEnd = QColor::fromRgbF(0.025F, 0.055F, 0.095F);
const QColor symbolColour = QColor::fromRgbF(0.1F, 0.83F, 0.86F);

// 72 dots per inch, as icon sets carry; a fixed value keeps the PNG bytes
// independent of the machine's screen.
constexpr int dotsPerMeter = 2835;

void drawPlate(QPainter& painter, qreal size) {
    // For a 512-pixel icon: inset 23.04, corner radius 104.96, plate 465.92 pixels square.
    const qreal inset = 0.045 * size;
    const qreal radius = 0.205 * size;
    const QRectF plate(inset, inset, size - 2 * inset, size - 2 * inset);
    QPainterPath path;
    path.addRoundedRect(plate, radius, radius);

    // y grows downwards here: the start colour belongs at the plate's top.
    QLinearGradient gradient(plate.topLeft(), plate.bottomLeft());
    gradient.setColorAt(0, gradientStart);
    gradient.setColorAt(1, gradientEnd);
    painter.fillPath(path, gradient);
}

void drawSymbol(QPainter& painter, qreal size) {
    const QPainterPath symbol = headWithBrain();
    const QRectF bounds = symbol.boundingRect();
    const qreal target = 0.67 * size;
    // The smaller ratio keeps the aspect ratio and fits the longer side into 67% of the picture,
    // leaving the other side shorter.
    const qreal scale = std::min(target / bounds.width(), target / bounds.height());

    // Scale about the symbol's own corner, then centre it on the picture.
    QTransform place;
    place.translate((size - bounds.width() * scale) / 2, (size - bounds.height() * scale) / 2);
    place.scale(scale, scale);
    place.translate(-bounds.left(), -bounds.top());
    painter.fillPath(place.map(symbol), symbolColour);
}

} // namespace

QImage renderIcon(int pixels) {
    if (pixels <= 0) {
        return {};
    }
    // Null when the image cannot be allocated, as for a very large size.
    QImage image(pixels, pixels, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        return {};
    }
    image.fill(Qt::transparent);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);

    QPainter painter;
    if (!painter.begin(&image)) {
        return {};
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // The plate is painted before the symbol so that the symbol lies on top of it.
    drawPlate(painter, pixels);
    drawSymbol(painter, pixels);
    // Ending the painter before returning finishes all drawing into the image.
    painter.end();
    return image;
}

QByteArray render(int pixels) {
    const QImage image = renderIcon(pixels);
    if (image.isNull()) {
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

} // namespace quendra
