#include "shell/Symbols.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <gtest/gtest.h>

namespace quendra::shell {
namespace {

const char* const names[] = {"brain.head.profile",
                             "server.rack",
                             "globe",
                             "sparkles",
                             "folder",
                             "externaldrive",
                             "externaldrive.badge.timemachine",
                             "gearshape.2",
                             "doc.text.magnifyingglass",
                             "laptopcomputer",
                             "laptopcomputer.and.arrow.down",
                             "trash"};

TEST(Symbols, EveryNameIsDrawnInItsColourOnATransparentSquare) {
    const QColor teal(0x30, 0xb0, 0xc7);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(hasSymbol(name));
        const QImage image = symbolImage(name, 64, teal).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(64, 64));
        int opaque = 0;
        QRect drawn;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    EXPECT_EQ(pixel.rgb(), teal.rgb());
                    ++opaque;
                }
                if (pixel.alpha() > 0) {
                    drawn |= QRect(x, y, 1, 1);
                }
            }
        }
        // A visible outline, not a blot, fitted to the square on one side.
        EXPECT_GT(opaque, 64 * 64 / 20);
        EXPECT_LT(opaque, 64 * 64 * 3 / 4);
        EXPECT_GE(std::max(drawn.width(), drawn.height()), 62);
        EXPECT_FALSE(symbolIcon(name, teal).isNull());
    }
}

TEST(Symbols, AnUnknownNameOrSizeDrawsNothing) {
    EXPECT_FALSE(hasSymbol("brain.head"));
    EXPECT_TRUE(symbolImage("brain.head", 64, Qt::black).isNull());
    EXPECT_TRUE(symbolIcon("", Qt::black).isNull());
    EXPECT_TRUE(symbolImage("globe", 0, Qt::black).isNull());
}

// The gear wheel as the union of its body and teeth less its hole, made
// with set operations: the outline the drawing must keep. Set operations
// flatten curves with a tolerance fixed in path units, so it is built large.
QPainterPath unitedGear(qreal x, qreal y, qreal outer, qreal body, int teeth, qreal toothWidth,
                        qreal hole) {
    constexpr qreal precision = 32;
    QPainterPath wheel;
    wheel.addEllipse(QPointF(), body * precision, body * precision);
    for (int i = 0; i < teeth; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-toothWidth / 2 * precision, -outer * precision,
                                    toothWidth * precision, (outer - body + 4) * precision),
                             1.5 * precision, 1.5 * precision);
        wheel = wheel.united(QTransform().rotate(360.0 * i / teeth).map(tooth));
    }
    QPainterPath opening;
    opening.addEllipse(QPointF(), hole * precision, hole * precision);
    wheel = wheel.subtracted(opening);
    return QTransform().translate(x, y).scale(1 / precision, 1 / precision).map(wheel);
}

// The two gears of "gearshape.2" filled and fitted into the square as
// symbolImage fits a drawing.
QImage unitedGears(int pixels, const QColor& color) {
    const QPainterPath gears[] = {unitedGear(37, 61, 32, 24, 8, 10, 9),
                                  unitedGear(77, 25, 19, 14, 6, 7, 5)};
    const QRectF bounds = gears[0].boundingRect() | gears[1].boundingRect();
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = pixels / std::max(bounds.width(), bounds.height());
    painter.translate(QPointF(pixels, pixels) / 2);
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    for (const QPainterPath& gear : gears) {
        painter.fillPath(gear, color);
    }
    return image;
}

// The gears are traced directly; they must look as the union of their parts
// did, up to the antialiasing of edge pixels, at the sizes the windows use.
TEST(Symbols, TheGearsLookLikeTheUnionOfTheirParts) {
    for (const int pixels : {16, 32, 64}) {
        SCOPED_TRACE(pixels);
        const QImage expected = unitedGears(pixels, Qt::black);
        const QImage drawn = symbolImage("gearshape.2", pixels, Qt::black);
        int largest = 0;
        for (int y = 0; y < pixels; ++y) {
            for (int x = 0; x < pixels; ++x) {
                largest = std::max(
                    largest, std::abs(qAlpha(drawn.pixel(x, y)) - qAlpha(expected.pixel(x, y))));
            }
        }
        EXPECT_LE(largest, 6);
    }
}

} // namespace
} // namespace quendra::shell
