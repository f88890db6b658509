#include "tools/icon/HeadWithBrain.h"

#include "tools/icon/EllipseUnion.h"

#include <QPainterPathStroker>
#include <QTransform>

namespace quendra {

namespace {

// The head is drawn in a 100-unit design square, y pointing down.
constexpr qreal strokeWidth = 5.5;

QPainterPath headOutline() {
    QPainterPath path(QPointF(32, 96));
    // Back of the neck into the back of the skull.
    path.cubicTo(32, 88, 28, 82, 23, 76);
    path.cubicTo(15, 67, 10, 56, 10, 45);
    // Crown and forehead.
    path.cubicTo(10, 22, 29, 5, 52, 5);
    path.cubicTo(74, 5, 88, 19, 89, 37);
    // Nose.
    path.cubicTo(89.6, 42, 93, 48.5, 96.5, 54);
    path.cubicTo(98, 56.4, 97.8, 59, 95, 59.6);
    // Lips and chin.
    path.cubicTo(93.6, 59.9, 93.1, 61.5, 93.2, 64);
    path.cubicTo(93.3, 68, 93, 79.5, 86, 80.8);
    // Under the jaw and down the throat.
    path.cubicTo(80, 82, 74, 81.5, 70.5, 81.5);
    path.cubicTo(68.5, 81.5, 68, 83, 68, 86);
    path.cubicTo(68, 90, 68.5, 93, 69, 96);
    return path;
}

// The brain is drawn in units of its own and placed inside the skull by
// brainPlacement(). Its outline is the union of these lobes; the last one
// fills the middle so the union has no holes.
constexpr Ellipse lobes[] = {
    {{33, 27}, 10, 10}, {{47, 20}, 11, 10.5}, {{62, 21}, 11, 10.5},
    {{73, 31}, 9, 9.5}, {{28, 40}, 9, 8.5},   {{42, 45}, 11, 8.5},
    {{58, 44}, 12, 9},  {{71, 43}, 7.5, 7},   {{50, 34}, 20, 12},
};

QTransform brainPlacement() {
    return QTransform().translate(50, 35).scale(0.9, 0.9).translate(-50, -31);
}

QPainterPath brainOutline() {
    // Smooth when the symbol is drawn a thousand pixels tall.
    return ellipseUnionOutline(lobes, 1.0 / 512);
}

QPainterPath brainFolds() {
    // Each fold starts in a notch of the outline, where two neighbouring
    // lobes meet, and runs inwards; move them with the lobes.
    QPainterPath folds;
    folds.moveTo(36.3, 17.6);
    folds.cubicTo(39.5, 21, 40, 25.5, 38.5, 29.5);
    folds.moveTo(55.1, 12.9);
    folds.cubicTo(52.5, 16.5, 52.5, 21.5, 55, 25);
    folds.moveTo(50.1, 50.8);
    folds.cubicTo(47.8, 47.5, 48, 43.5, 50.5, 40.5);
    folds.moveTo(77.4, 39.3);
    folds.cubicTo(73.5, 36.5, 68.5, 36, 64, 38);
    return folds;
}

} // namespace

QPainterPath headWithBrain() {
    QPainterPath brain = brainOutline();
    brain.addPath(brainFolds());

    QPainterPath lines = headOutline();
    lines.addPath(brainPlacement().map(brain));

    QPainterPathStroker stroker;
    stroker.setWidth(strokeWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath shape = stroker.createStroke(lines);
    shape.setFillRule(Qt::WindingFill);
    return shape;
}

} // namespace quendra
