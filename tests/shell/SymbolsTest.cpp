#include "shell/Symbols.h"

#include <QImage>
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

} // namespace
} // namespace quendra::shell
