// The shared palette and button styles: contrast of every style's text and
// of the named text colours in light and dark desktop palettes (WCAG's
// relative luminance), disabled buttons in the palette's disabled colours,
// and the room around icon and text, on buttons drawn offscreen.
#include "shell/ButtonStyles.h"
#include "shell/Palette.h"
#include "tests/support/Contrast.h"
#include "tests/support/DesktopPalettes.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace quendra::shell {
namespace {

using test::contrast;
using test::desktopPalettes;

const ButtonStyle styles[] = {ButtonStyle::plain, ButtonStyle::filled, ButtonStyle::destructive};
const char* const styleNames[] = {"plain", "filled", "destructive"};

TEST(Look, PalettesAreToldApart) {
    for (const auto& [name, palette] : desktopPalettes()) {
        EXPECT_EQ(palette::isDark(palette), test::isDarkName(name)) << name;
    }
}

TEST(Look, ButtonTextReachesAaContrastInEveryState) {
    for (const auto& [name, palette] : desktopPalettes()) {
        for (std::size_t s = 0; s < std::size(styles); ++s) {
            for (const auto state : {ButtonState::normal, ButtonState::hover, ButtonState::pressed,
                                     ButtonState::focused}) {
                const ButtonColours colours = buttonColours(styles[s], state, palette);
                EXPECT_GE(contrast(colours.text, colours.background), 4.5)
                    << name << ", " << styleNames[s] << ", state " << int(state) << ": "
                    << colours.text.name().toStdString() << " on "
                    << colours.background.name().toStdString();
            }
        }
    }
}

TEST(Look, NamedColoursReadOnTheWindow) {
    for (const auto& [name, palette] : desktopPalettes()) {
        const QColor window = palette.color(QPalette::Window);
        for (const auto& [role, colour] : {std::pair{"failure", palette::failure(palette)},
                                           std::pair{"warning", palette::warning(palette)},
                                           std::pair{"success", palette::success(palette)}}) {
            EXPECT_GE(contrast(colour, window), 4.5) << name << ", " << role;
        }
        // Text of lesser weight: dimmer than the text, yet readable.
        const QColor secondary = palette::secondaryText(palette);
        const QColor text = palette.color(QPalette::WindowText);
        EXPECT_GE(contrast(secondary, window), 4.5) << name << ", secondary";
        EXPECT_LT(contrast(secondary, window), contrast(text, window)) << name;
        // Both, and a good state, read on the faint fill of a card (the
        // window's text at 6%) too, where the services' states show.
        const QColor card = palette::blend(text, window, 0.06);
        for (const auto& [role, colour] :
             {std::pair{"secondary", secondary}, std::pair{"success", palette::success(palette)}}) {
            EXPECT_GE(contrast(colour, card), 4.5) << name << ", " << role << " on a card";
        }
        // Symbols and focus rings are no text; they need 3:1.
        EXPECT_GE(contrast(palette::accent(palette), window), 3.0) << name << ", accent";
        // A focused filled button's ring shows against both fill and window.
        for (const auto style : {ButtonStyle::filled, ButtonStyle::destructive}) {
            const ButtonColours focused = buttonColours(style, ButtonState::focused, palette);
            EXPECT_GE(contrast(focused.border, window), 3.0) << name;
            EXPECT_GE(contrast(focused.border, focused.background), 1.5) << name;
        }
    }
}

// A button of that style drawn offscreen in `palette`.
QImage drawn(QPushButton& button, ButtonStyle style, const QPalette& palette) {
    button.setPalette(palette);
    styleButton(button, style, palette);
    button.ensurePolished();
    button.resize(button.sizeHint());
    return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The colour just inside the button's left border, halfway down: the fill.
QColor fillOf(const QImage& image) {
    return image.pixelColor(4, image.height() / 2);
}

TEST(Look, DisabledButtonsTakeThePalettesDisabledColours) {
    for (const auto& [name, palette] : desktopPalettes()) {
        const QColor back = palette.color(QPalette::Disabled, QPalette::Button);
        for (std::size_t s = 0; s < std::size(styles); ++s) {
            SCOPED_TRACE(std::string(name) + ", " + styleNames[s]);
            const ButtonColours colours = buttonColours(styles[s], ButtonState::disabled, palette);
            EXPECT_EQ(colours.background, back);
            EXPECT_EQ(colours.text, palette.color(QPalette::Disabled, QPalette::ButtonText));

            QPushButton button(QStringLiteral("Connect && Verify"));
            button.setEnabled(false);
            EXPECT_EQ(fillOf(drawn(button, styles[s], palette)), back);
            button.setEnabled(true);
            EXPECT_EQ(fillOf(drawn(button, styles[s], palette)),
                      buttonColours(styles[s], ButtonState::normal, palette).background);
        }
    }
}

TEST(Look, EveryStyleLeavesTheSameRoomAroundIconAndText) {
    const QPalette palette = desktopPalettes().front().palette;
    const QColor mark(0xFF, 0x00, 0xFF);
    QPixmap square(16, 16);
    square.fill(mark);
    for (std::size_t s = 0; s < std::size(styles); ++s) {
        SCOPED_TRACE(styleNames[s]);
        QPushButton button(QStringLiteral("Open Quendra"));
        setButtonSymbol(button, QIcon(square));
        const QImage image = drawn(button, styles[s], palette);

        QStyleOptionButton option;
        option.initFrom(&button);
        const QRect contents =
            button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
        EXPECT_EQ(contents.left(), buttonInsetX);
        EXPECT_EQ(button.width() - 1 - contents.right(), buttonInsetX);
        EXPECT_EQ(contents.top(), buttonInsetY);

        // The icon is drawn clear of the border, and the text clear of the
        // icon.
        const QColor back = fillOf(image);
        int firstIcon = -1;
        int lastIcon = -1;
        int firstText = -1;
        for (int x = 0; x < image.width() - buttonInsetX; ++x) {
            for (int y = buttonInsetY; y < image.height() - buttonInsetY; ++y) {
                const QColor colour = image.pixelColor(x, y);
                if (colour == mark) {
                    firstIcon = firstIcon < 0 ? x : firstIcon;
                    lastIcon = x;
                } else if (lastIcon >= 0 && firstText < 0 && x > lastIcon && colour != back) {
                    firstText = x;
                }
            }
        }
        EXPECT_GE(firstIcon, buttonInsetX - 1);
        EXPECT_GE(firstText - lastIcon - 1, 5)
            << "icon ends " << lastIcon << ", text starts " << firstText;
    }
}

} // namespace
} // namespace quendra::shell

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
