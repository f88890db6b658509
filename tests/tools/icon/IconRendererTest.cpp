#include "tools/icon/IconRenderer.h"

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace quendra {
namespace {

QImage decoded(int pixels) {
    return QImage::fromData(render(pixels), "PNG").convertToFormat(QImage::Format_RGBA8888);
}

// Expected 8-bit channel values along the gradient, `t` from the plate's top
// (0) to its bottom (1).
QColor gradientAt(double t) {
    const auto mix = [t](double top, double bottom) {
        return static_cast<int>(std::lround(255 * (top + (bottom - top) * t)));
    };
    return QColor(mix(0.075, 0.025), mix(0.15, 0.055), mix(0.21, 0.095));
}

void expectNear(const QColor& actual, const QColor& expected) {
    EXPECT_NEAR(actual.red(), expected.red(), 2);
    EXPECT_NEAR(actual.green(), expected.green(), 2);
    EXPECT_NEAR(actual.blue(), expected.blue(), 2);
    EXPECT_EQ(actual.alpha(), 255);
}

TEST(IconRendererTest, RenderGivesAPngOfTheRequestedSize) {
    for (const int pixels : {16, 64, 1024}) {
        const QImage image = decoded(pixels);
        ASSERT_FALSE(image.isNull()) << pixels;
        EXPECT_EQ(image.size(), QSize(pixels, pixels));
        EXPECT_TRUE(image.hasAlphaChannel());
    }
}

TEST(IconRendererTest, GradientRunsFromTheStartColourAtTheTopToTheEndColourAtTheBottom) {
    const int s = 1024;
    const QImage image = decoded(s);
    const double inset = 0.045 * s;
    const double plate = s - 2 * inset;
    // A column left of the symbol, clear of the rounded corners.
    const int x = static_cast<int>(0.12 * s);
    for (const double y : {0.13 * s, 0.5 * s, 0.87 * s}) {
        SCOPED_TRACE(y);
        expectNear(image.pixelColor(x, static_cast<int>(y)),
                   gradientAt((std::floor(y) + 0.5 - inset) / plate));
    }
}

TEST(IconRendererTest, SymbolIsCentredWithItsLongerSideAtTwoThirdsOfTheIcon) {
    const int s = 1024;
    const QImage image = decoded(s);
    const QColor symbol(26, 212, 219); // 0.1, 0.83, 0.86
    int left = s;
    int right = -1;
    int top = s;
    int bottom = -1;
    for (int y = 0; y < s; ++y) {
        for (int x = 0; x < s; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - symbol.red()) <= 2 &&
                std::abs(c.green() - symbol.green()) <= 2 &&
                std::abs(c.blue() - symbol.blue()) <= 2) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(right, 0) << "no pixel in the symbol colour";
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    // Solid pixels fall short of the anti-aliased edge by up to a pixel a side.
    EXPECT_NEAR(std::max(width, height), 0.67 * s, 3);
    EXPECT_NEAR((left + right + 1) / 2.0, s / 2.0, 2);
    EXPECT_NEAR((top + bottom + 1) / 2.0, s / 2.0, 2);
}

} // namespace
} // namespace quendra
