#include "tools/icon/EllipseUnion.h"

#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace quendra {
namespace {

// What Qt's set operations make of the ellipses: the outline to keep. They
// flatten curves with a tolerance fixed in path units, so it is made large.
QPainterPath simplifiedUnion(const std::vector<Ellipse>& ellipses) {
    constexpr qreal precision = 32;
    QPainterPath pads;
    pads.setFillRule(Qt::WindingFill);
    for (const Ellipse& ellipse : ellipses) {
        pads.addEllipse(ellipse.centre * precision, ellipse.rx * precision, ellipse.ry * precision);
    }
    return QTransform::fromScale(1 / precision, 1 / precision).map(pads.simplified());
}

qreal distanceToSegment(QPointF point, QPointF from, QPointF to) {
    const QPointF along = to - from;
    const qreal length = QPointF::dotProduct(along, along);
    const qreal t =
        length > 0 ? std::clamp(QPointF::dotProduct(point - from, along) / length, 0.0, 1.0) : 0;
    const QPointF gap = point - (from + t * along);
    return std::hypot(gap.x(), gap.y());
}

// How far the furthest corner of one outline lies from the other outline.
qreal furthest(const QPainterPath& outline, const QPainterPath& other) {
    const QList<QPolygonF> targets = other.toSubpathPolygons();
    qreal worst = 0;
    for (const QPolygonF& polygon : outline.toSubpathPolygons()) {
        for (const QPointF point : polygon) {
            qreal nearest = std::numeric_limits<qreal>::max();
            for (const QPolygonF& target : targets) {
                for (qsizetype i = 0; i + 1 < target.size(); ++i) {
                    nearest = std::min(nearest, distanceToSegment(point, target[i], target[i + 1]));
                }
            }
            worst = std::max(worst, nearest);
        }
    }
    return worst;
}

// In a 100-unit square, as the app's symbol is drawn: a fiftieth of a unit
// is a fifth of a pixel with the symbol a thousand pixels tall.
TEST(EllipseUnion, TracesTheOutlineThatSetOperationsGive) {
    const struct {
        const char* name;
        std::vector<Ellipse> ellipses;
        int boundaries;
    } cases[] = {
        {"lobes of a brain",
         {{{33, 27}, 10, 10},
          {{47, 20}, 11, 10.5},
          {{62, 21}, 11, 10.5},
          {{73, 31}, 9, 9.5},
          {{28, 40}, 9, 8.5},
          {{42, 45}, 11, 8.5},
          {{58, 44}, 12, 9},
          {{71, 43}, 7.5, 7},
          {{50, 34}, 20, 12}},
         1},
        {"two overlapping", {{{35, 50}, 25, 15}, {{60, 45}, 15, 30}}, 1},
        {"apart", {{{25, 25}, 15, 10}, {{70, 70}, 10, 20}}, 2},
        {"one inside another", {{{50, 50}, 40, 30}, {{45, 55}, 10, 8}}, 1},
        {"a ring around a hole",
         {{{50, 20}, 17, 17},
          {{76, 35}, 17, 17},
          {{76, 65}, 17, 17},
          {{50, 80}, 17, 17},
          {{24, 65}, 17, 17},
          {{24, 35}, 17, 17}},
         2},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        const QPainterPath traced = ellipseUnionOutline(example.ellipses, 1.0 / 512);
        const QPainterPath expected = simplifiedUnion(example.ellipses);
        EXPECT_EQ(traced.toSubpathPolygons().size(), example.boundaries);
        EXPECT_EQ(expected.toSubpathPolygons().size(), example.boundaries);
        EXPECT_LE(furthest(traced, expected), 0.02);
        EXPECT_LE(furthest(expected, traced), 0.02);
    }
}

} // namespace
} // namespace quendra
