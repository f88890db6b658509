/*
 * Turns the named drawings from symbolDrawing into images and icons. symbolImage paints a
 * drawing's layers onto a transparent square image. To do so, paintSymbol scales the layers'
 * extent, stroke widths included, to fit the target, centres it, and then strokes, fills or clears
 * each layer in order. symbolIcon wraps a name in a SymbolEngine, which makes a fresh image for
 * each size and mode asked of it and fades disabled ones.
 */
#include "shell/Symbols.h"

#include "shell/SymbolDrawings.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

namespace quendra::shell {
namespace {

// The area an even line along `path` covers.
QPainterPath outline(const QPainterPath& path) {
    // One stroker serves both measuring and painting, so the extent matches exactly what gets
    // drawn.
    QPainterPathStroker stroker;
    stroker.setWidth(symbolLineWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

// What the layers cover, line widths included: the symbol's own size.
QRectF extent(const std::vector<SymbolLayer>& layers) {
    QRectF bounds;
    for (const auto& layer : layers) {
        switch (layer.kind) {
        case SymbolLayer::Kind::stroke:
            bounds |= outline(layer.path).boundingRect();
            break;
        case SymbolLayer::Kind::fill:
            bounds |= layer.path.boundingRect();
            break;
        // A clear layer only erases, so it never widens the extent.
        case SymbolLayer::Kind::clear:
            break;
        }
    }
    return bounds;
}

// Draws the symbol fitted and centred into `target`.
void paintSymbol(QPainter& painter, const std::vector<SymbolLayer>& layers, const QRectF& target,
                 const QColor& color) {
    const QRectF bounds = extent(layers);
    // An empty extent or target would make the scale below divide by zero or come out as zero.
    if (bounds.isEmpty() || target.isEmpty()) {
        return;
    }
    // Taking the smaller ratio keeps the aspect: bounds of 80 by 60 fitted into 16 by 16 give a
    // scale of 0.2, which draws 16 by 12, centred.
    const qreal scale =
        std::min(target.width() / bounds.width(), target.height() / bounds.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // These transforms apply to points in reverse order: the extent's centre moves to the origin,
    // is scaled, and then lands on the target's centre.
    painter.translate(target.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    for (const auto& layer : layers) {
        switch (layer.kind) {
        case SymbolLayer::Kind::stroke:
            painter.fillPath(outline(layer.path), color);
            break;
        case SymbolLayer::Kind::fill:
            painter.fillPath(layer.path, color);
            break;
        case SymbolLayer::Kind::clear:
            // Clear mode empties the pixels under the path whatever colour is given; SourceOver is
            // restored so that later layers draw over what remains.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillPath(layer.path, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        }
    }
    painter.restore();
}

// Draws the symbol for whatever size and state a view asks for. The cut
// of a badge would also cut what lies under the icon, so each picture is
// made on a transparent image of its own first.
class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
        // The image is made in device pixels: a 16-unit rect at ratio 2 gives a 32-pixel image,
        // which is drawn back into 16 logical units.
        const int side = std::max(1, qRound(std::min(rect.width(), rect.height()) * ratio));
        const QImage image = symbolImage(name_, side, colorFor(mode));
        QRectF where(0, 0, side / ratio, side / ratio);
        where.moveCenter(QRectF(rect).center());
        painter->drawImage(where, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // A non-square size gets a square symbol centred in it: 24 by 16 gives a side of 16 and an
        // x offset of 4.
        const int side = std::max(1, std::min(size.width(), size.height()));
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const QImage image = symbolImage(name_, side, colorFor(mode));
        painter.drawImage((size.width() - side) / 2, (size.height() - side) / 2, image);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }
    QString key() const override { return QStringLiteral("quendra-symbol"); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        if (mode != QIcon::Disabled) {
            return color_;
        }
        QColor faded = color_;
        // A disabled icon keeps 40% of the colour's alpha.
        faded.setAlphaF(color_.alphaF() * 0.4f);
        return faded;
    }

    QString name_;
    QColor color_;
};

} // namespace

bool hasSymbol(const QString& name) {
    return symbolDrawing(name).has_value();
}

QImage symbolImage(const QString& name, int pixels, const QColor& color) {
    const auto layers = symbolDrawing(name);
    // An unknown name or a side below one pixel yields a null image.
    if (!layers || pixels < 1) {
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(painter, *layers, QRectF(0, 0, pixels, pixels), color);
    return image;
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    // An unknown name yields a null icon, so callers can test isNull instead of getting an engine
    // that draws nothing.
    if (!hasSymbol(name)) {
        return {};
    }
    return QIcon(new SymbolEngine(name, color));
}

} // namespace quendra::shell
