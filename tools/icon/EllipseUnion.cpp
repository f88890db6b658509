#include "tools/icon/EllipseUnion.h"

#include <QPolygonF>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace quendra {
namespace {

using std::numbers::pi;

// Where each ellipse's rim is sampled to find the parts other ellipses
// hide; the ends of those parts are then found exactly.
constexpr int samples = 720;

// A part of one ellipse's rim that no other ellipse covers, between two
// angles (from < to, y down: clockwise on the screen).
struct Arc {
    std::size_t ellipse;
    qreal from;
    qreal to;
};

QPointF pointAt(const Ellipse& ellipse, qreal angle) {
    return ellipse.centre + QPointF(ellipse.rx * std::cos(angle), ellipse.ry * std::sin(angle));
}

bool covers(const Ellipse& ellipse, QPointF point) {
    const qreal x = (point.x() - ellipse.centre.x()) / ellipse.rx;
    const qreal y = (point.y() - ellipse.centre.y()) / ellipse.ry;
    return x * x + y * y < 1;
}

class Rims {
public:
    explicit Rims(std::span<const Ellipse> ellipses) : ellipses_(ellipses) {}

    // Whether another ellipse covers the point of ellipse `index` at `angle`.
    bool hidden(std::size_t index, qreal angle) const {
        const QPointF point = pointAt(ellipses_[index], angle);
        for (std::size_t other = 0; other < ellipses_.size(); ++other) {
            if (other != index && covers(ellipses_[other], point)) {
                return true;
            }
        }
        return false;
    }

    // The angle where the rim of ellipse `index` passes under another
    // ellipse, between an angle where it is visible and one where it is not.
    qreal edge(std::size_t index, qreal visible, qreal covered) const {
        for (int i = 0; i < 60; ++i) {
            const qreal middle = (visible + covered) / 2;
            if (hidden(index, middle)) {
                covered = middle;
            } else {
                visible = middle;
            }
        }
        return (visible + covered) / 2;
    }

    std::vector<Arc> visibleArcs() const {
        std::vector<Arc> arcs;
        const qreal step = 2 * pi / samples;
        for (std::size_t index = 0; index < ellipses_.size(); ++index) {
            std::vector<bool> covered(samples);
            for (int k = 0; k < samples; ++k) {
                covered[k] = hidden(index, k * step);
            }
            const auto first = std::find(covered.begin(), covered.end(), true);
            if (first == covered.end()) {
                arcs.push_back({index, 0, 2 * pi});
                continue;
            }
            // Round the rim from a hidden sample, so that every visible part
            // both begins and ends on the way.
            const int start = static_cast<int>(first - covered.begin());
            qreal from = 0;
            for (int n = 1; n <= samples; ++n) {
                const bool before = covered[(start + n - 1) % samples];
                const bool now = covered[(start + n) % samples];
                const qreal previous = (start + n - 1) * step;
                const qreal angle = (start + n) * step;
                if (before && !now) {
                    from = edge(index, angle, previous);
                } else if (!before && now) {
                    arcs.push_back({index, from, edge(index, previous, angle)});
                }
            }
        }
        return arcs;
    }

    // Appends the arc's points but its end, which the next arc starts with.
    void trace(const Arc& arc, qreal tolerance, QPolygonF& points) const {
        const Ellipse& ellipse = ellipses_[arc.ellipse];
        const qreal step = std::sqrt(8 * tolerance / std::max(ellipse.rx, ellipse.ry));
        const int steps = std::max(1, static_cast<int>(std::ceil((arc.to - arc.from) / step)));
        for (int i = 0; i < steps; ++i) {
            points.append(pointAt(ellipse, arc.from + (arc.to - arc.from) * i / steps));
        }
    }

    QPointF start(const Arc& arc) const { return pointAt(ellipses_[arc.ellipse], arc.from); }
    QPointF end(const Arc& arc) const { return pointAt(ellipses_[arc.ellipse], arc.to); }

private:
    std::span<const Ellipse> ellipses_;
};

} // namespace

QPainterPath ellipseUnionOutline(std::span<const Ellipse> ellipses, qreal tolerance) {
    const Rims rims(ellipses);
    const std::vector<Arc> arcs = rims.visibleArcs();
    // Where one visible arc ends, passing under another ellipse, that
    // ellipse's visible arc begins: the arcs join into closed boundaries.
    std::vector<bool> used(arcs.size());
    QPainterPath outline;
    for (std::size_t first = 0; first < arcs.size(); ++first) {
        QPolygonF boundary;
        for (std::size_t current = first; !used[current];) {
            used[current] = true;
            rims.trace(arcs[current], tolerance, boundary);
            const QPointF end = rims.end(arcs[current]);
            qreal nearest = std::numeric_limits<qreal>::max();
            for (std::size_t next = 0; next < arcs.size(); ++next) {
                const QPointF gap = rims.start(arcs[next]) - end;
                if (const qreal distance = QPointF::dotProduct(gap, gap); distance < nearest) {
                    nearest = distance;
                    current = next;
                }
            }
        }
        if (!boundary.isEmpty()) {
            outline.addPolygon(boundary);
            outline.closeSubpath();
        }
    }
    return outline;
}

} // namespace quendra
