#include "shell/SymbolDrawings.h"

#include "tools/icon/HeadWithBrain.h"

#include <QPolygonF>
#include <QTransform>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace quendra::shell {
namespace {

using Layers = std::vector<SymbolLayer>;

SymbolLayer stroke(const QPainterPath& path) {
    return {SymbolLayer::Kind::stroke, path};
}
SymbolLayer fill(const QPainterPath& path) {
    return {SymbolLayer::Kind::fill, path};
}
SymbolLayer clear(const QPainterPath& path) {
    return {SymbolLayer::Kind::clear, path};
}

QPainterPath roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    return path;
}

QPainterPath circle(qreal x, qreal y, qreal radius) {
    QPainterPath path;
    path.addEllipse(QPointF(x, y), radius, radius);
    return path;
}

QPainterPath line(std::initializer_list<QPointF> points) {
    QPainterPath path;
    auto point = points.begin();
    path.moveTo(*point);
    for (++point; point != points.end(); ++point) {
        path.lineTo(*point);
    }
    return path;
}

// A four-pointed sparkle: concave sides that meet in sharp points.
QPainterPath sparkle(qreal x, qreal y, qreal radius) {
    const QPointF centre(x, y);
    QPainterPath path(QPointF(x, y - radius));
    path.quadTo(centre, QPointF(x + radius, y));
    path.quadTo(centre, QPointF(x, y + radius));
    path.quadTo(centre, QPointF(x - radius, y));
    path.quadTo(centre, QPointF(x, y - radius));
    path.closeSubpath();
    return path;
}

// Adds the points of an arc around `centre`, from angle `from` to `to` (in
// radians, y down), finely enough that no chord strays a five-hundredth of a
// unit from the curve.
void addArc(QPolygonF& points, QPointF centre, qreal radius, qreal from, qreal to) {
    const qreal step = std::sqrt(8 * (1.0 / 512) / radius);
    const int steps = std::max(1, static_cast<int>(std::ceil(std::abs(to - from) / step)));
    for (int i = 0; i <= steps; ++i) {
        const qreal angle = from + (to - from) * i / steps;
        points.append(centre + radius * QPointF(std::cos(angle), std::sin(angle)));
    }
}

// A gear wheel with a hole: a body of radius `body` with teeth reaching to
// `outer`, each `toothWidth` wide with rounded tips. Its rim is traced as one
// outline, tooth by tooth and arc by arc, and the hole is a circle inside it
// (odd-even fill). Uniting a disc with a rounded rectangle per tooth gives
// the same outline but costs tens of milliseconds at every launch; filling
// the overlapping parts by the winding rule is cheap, but overcovers the
// edge pixels where a tooth meets the body.
QPainterPath gear(qreal x, qreal y, qreal outer, qreal body, int teeth, qreal toothWidth,
                  qreal hole) {
    using std::numbers::pi;
    constexpr qreal corner = 1.5;
    const qreal half = toothWidth / 2;
    // Where a tooth's sides leave the body, for a tooth pointing up.
    const qreal foot = -std::sqrt(body * body - half * half);
    const qreal pitch = 2 * pi / teeth;
    const QPointF centre(x, y);

    QPolygonF rim;
    for (int i = 0; i < teeth; ++i) {
        // One tooth pointing up, then the body's arc to the next tooth's foot.
        QPolygonF tooth{QPointF(-half, foot)};
        addArc(tooth, QPointF(-half + corner, -outer + corner), corner, pi, 1.5 * pi);
        addArc(tooth, QPointF(half - corner, -outer + corner), corner, 1.5 * pi, 2 * pi);
        addArc(tooth, QPointF(), body, std::atan2(foot, half), std::atan2(foot, -half) + pitch);
        rim += QTransform().translate(x, y).rotateRadians(pitch * i).map(tooth);
    }
    QPolygonF opening;
    addArc(opening, centre, hole, 0, 2 * pi);

    QPainterPath wheel;
    wheel.addPolygon(rim);
    wheel.closeSubpath();
    wheel.addPolygon(opening);
    wheel.closeSubpath();
    return wheel;
}

Layers serverRack() {
    Layers layers;
    for (int i = 0; i < 3; ++i) {
        const qreal top = 12 + i * 27;
        layers.push_back(stroke(roundedRect(12, top, 76, 22, 5)));
        layers.push_back(fill(circle(25, top + 11, 3.8)));
        layers.push_back(stroke(line({{60, top + 11}, {76, top + 11}})));
    }
    return layers;
}

Layers globe() {
    QPainterPath meridian;
    meridian.addEllipse(QPointF(50, 50), 17, 40);
    const qreal chord = std::sqrt(40.0 * 40.0 - 20.0 * 20.0);
    return {stroke(circle(50, 50, 40)), stroke(meridian), stroke(line({{10, 50}, {90, 50}})),
            stroke(line({{50 - chord, 30}, {50 + chord, 30}})),
            stroke(line({{50 - chord, 70}, {50 + chord, 70}}))};
}

Layers sparkles() {
    return {fill(sparkle(40, 58, 34)), fill(sparkle(77, 20, 15)), fill(sparkle(80, 78, 11))};
}

Layers folder() {
    QPainterPath outline(QPointF(16, 84));
    outline.lineTo(84, 84);
    outline.quadTo(90, 84, 90, 78);
    outline.lineTo(90, 38);
    outline.quadTo(90, 32, 84, 32);
    outline.lineTo(48, 32);
    outline.lineTo(40, 22);
    outline.lineTo(16, 22);
    outline.quadTo(10, 22, 10, 28);
    outline.lineTo(10, 78);
    outline.quadTo(10, 84, 16, 84);
    outline.closeSubpath();
    return {stroke(outline), stroke(line({{10, 43}, {90, 43}}))};
}

Layers externalDrive() {
    return {stroke(roundedRect(8, 30, 84, 42, 10)), stroke(line({{8, 55}, {92, 55}})),
            fill(circle(77, 63.5, 3.8))};
}

Layers timeMachineDrive() {
    const QRectF dial(56, 56, 34, 34);
    QPainterPath arc;
    arc.arcMoveTo(dial, 150);
    arc.arcTo(dial, 150, -300);
    const QPointF start = arc.pointAtPercent(0);
    QPainterPath arrow(start + QPointF(-7, -2));
    arrow.lineTo(start + QPointF(4, -7));
    arrow.lineTo(start + QPointF(2, 5));
    arrow.closeSubpath();
    return {stroke(roundedRect(4, 18, 76, 38, 9)),
            stroke(line({{4, 40}, {80, 40}})),
            fill(circle(66, 48, 3.5)),
            clear(circle(73, 73, 27)),
            stroke(arc),
            fill(arrow),
            stroke(line({{73, 63}, {73, 73}, {80, 78}}))};
}

Layers gears() {
    return {fill(gear(37, 61, 32, 24, 8, 10, 9)), fill(gear(77, 25, 19, 14, 6, 7, 5))};
}

Layers documentSearch() {
    QPainterPath page(QPointF(56, 8));
    page.lineTo(22, 8);
    page.quadTo(16, 8, 16, 14);
    page.lineTo(16, 86);
    page.quadTo(16, 92, 22, 92);
    page.lineTo(68, 92);
    page.quadTo(74, 92, 74, 86);
    page.lineTo(74, 26);
    page.closeSubpath();
    page.moveTo(56, 8);
    page.lineTo(56, 26);
    page.lineTo(74, 26);
    QPainterPath text;
    for (const qreal y : {42.0, 54.0, 66.0}) {
        text.addPath(line({{28, y}, {60, y}}));
    }
    text.addPath(line({{28, 78}, {42, 78}}));
    return {stroke(page), stroke(text), clear(circle(66, 70, 24)), stroke(circle(64, 68, 14)),
            stroke(line({{74.5, 78.5}, {90, 94}}))};
}

Layers laptop() {
    return {stroke(roundedRect(18, 18, 64, 46, 5)), fill(roundedRect(4, 70, 92, 9, 4.5))};
}

Layers laptopDownload() {
    Layers layers = laptop();
    layers.push_back(stroke(line({{50, 27}, {50, 53}})));
    layers.push_back(stroke(line({{40, 43}, {50, 53}, {60, 43}})));
    return layers;
}

Layers trash() {
    QPainterPath handle(QPointF(37, 23));
    handle.lineTo(37, 16);
    handle.quadTo(37, 11, 42, 11);
    handle.lineTo(58, 11);
    handle.quadTo(63, 11, 63, 16);
    handle.lineTo(63, 23);
    QPainterPath can(QPointF(20, 24));
    can.lineTo(26, 84);
    can.quadTo(27, 90, 33, 90);
    can.lineTo(67, 90);
    can.quadTo(73, 90, 74, 84);
    can.lineTo(80, 24);
    QPainterPath ribs;
    ribs.addPath(line({{37, 38}, {38.5, 76}}));
    ribs.addPath(line({{50, 38}, {50, 76}}));
    ribs.addPath(line({{63, 38}, {61.5, 76}}));
    return {stroke(line({{11, 24}, {89, 24}})), stroke(handle), stroke(can), stroke(ribs)};
}

Layers head() {
    return {fill(quendra::headWithBrain())};
}

// Each drawing is made once, on first use: every picture of a symbol, at
// every size and state a view asks for, starts from it.
template <Layers (*make)()> const Layers& once() {
    static const Layers layers = make();
    return layers;
}

} // namespace

std::optional<std::vector<SymbolLayer>> symbolDrawing(const QString& name) {
    static const std::map<QString, const Layers& (*)()> drawings = {
        {QStringLiteral("brain.head.profile"), once<head>},
        {QStringLiteral("server.rack"), once<serverRack>},
        {QStringLiteral("globe"), once<globe>},
        {QStringLiteral("sparkles"), once<sparkles>},
        {QStringLiteral("folder"), once<folder>},
        {QStringLiteral("externaldrive"), once<externalDrive>},
        {QStringLiteral("externaldrive.badge.timemachine"), once<timeMachineDrive>},
        {QStringLiteral("gearshape.2"), once<gears>},
        {QStringLiteral("doc.text.magnifyingglass"), once<documentSearch>},
        {QStringLiteral("laptopcomputer"), once<laptop>},
        {QStringLiteral("laptopcomputer.and.arrow.down"), once<laptopDownload>},
        {QStringLiteral("trash"), once<trash>},
    };
    const auto found = drawings.find(name);
    if (found == drawings.end()) {
        return std::nullopt;
    }
    return found->second();
}

} // namespace quendra::shell
