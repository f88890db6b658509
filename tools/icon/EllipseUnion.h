#pragma once

#include <QPainterPath>
#include <QPointF>
#include <span>

namespace quendra {

// An ellipse with axes along x and y.
struct Ellipse {
    QPointF centre;
    qreal rx;
    qreal ry;
};

// The outline of the area the ellipses cover together, one closed polygon
// per boundary, with no chord further than `tolerance` from the curve: what
// QPainterPath::simplified() makes of them, traced directly. Qt's set
// operations take milliseconds for a handful of ellipses (most of it the
// first time in a process), which every app would pay at launch.
QPainterPath ellipseUnionOutline(std::span<const Ellipse> ellipses, qreal tolerance);

} // namespace quendra
