#include "shell/StatusItem.h"
#include "tests/support/Contrast.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace quendra::shell {
namespace {

using test::contrast;

// How many pixels of the symbol, laid on a panel of `panel`, stand out from
// it at least 3:1 (what a graphic needs to be made out).
int pixelsStandingOut(const QImage& symbol, const QColor& panel) {
    QImage onPanel(symbol.size(), QImage::Format_ARGB32);
    onPanel.fill(panel);
    {
        QPainter painter(&onPanel);
        painter.drawImage(0, 0, symbol);
    }
    int count = 0;
    for (int y = 0; y < onPanel.height(); ++y) {
        for (int x = 0; x < onPanel.width(); ++x) {
            if (contrast(onPanel.pixelColor(x, y), panel) >= 3) {
                ++count;
            }
        }
    }
    return count;
}

// The app cannot know its tray's colour: its symbol must stand out on dark
// and light panels alike (a symbol in the palette's text colour vanishes on
// one of them).
TEST(StatusSymbol, ReadsOnDarkAndLightPanels) {
    const struct {
        const char* name;
        QColor color;
    } panels[] = {
        {"dark top bar", QColor(0x20, 0x21, 0x24)},
        {"dark panel", QColor(0x31, 0x36, 0x3b)},
        {"light panel", QColor(0xef, 0xf0, 0xf1)},
        {"white panel", QColor(0xf5, 0xf5, 0xf5)},
    };
    for (const char* symbol : {"brain.head.profile", "globe"}) {
        for (const int side : {16, 22, 24, 32, 48}) {
            const QImage image = statusSymbolImage(symbol, side);
            ASSERT_EQ(image.size(), QSize(side, side));
            for (const auto& panel : panels) {
                SCOPED_TRACE(testing::Message() << symbol << " " << side << "px on " << panel.name);
                // A tenth of the square: less than the lines of a symbol cover, and
                // far more than one lost in the panel shows.
                EXPECT_GE(pixelsStandingOut(image, panel.color), side * side / 10);
            }
        }
    }
}

} // namespace
} // namespace quendra::shell
