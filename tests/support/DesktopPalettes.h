/*
 * Builds named light and dark palettes for tests to run their windows under. desktopPalette fills
 * a default QPalette from four colours; desktopPalettes lists Fusion's standard palette and five
 * built ones; isDarkName sorts them by the word "dark" in their names.
 */
#pragma once

#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <memory>
#include <string_view>
#include <vector>

// Light and dark palettes as common desktops give them, for tests that
// check the windows read on each.
namespace quendra::test {

struct NamedPalette {
    const char* name;
    QPalette palette;
};

inline QPalette desktopPalette(QRgb window, QRgb text, QRgb button, QRgb disabledText) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    // setColor without a group sets every group, so this loop has to come after those calls for
    // only the disabled texts to turn dimmer.
    for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

// Three light palettes, then three dark ones.
inline std::vector<NamedPalette> desktopPalettes() {
    // The style lives just long enough for its standard palette to be copied into the list.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return {
        {"Fusion light", fusion->standardPalette()},
        {"Adwaita light", desktopPalette(0xFAFAFA, 0x2E3436, 0xF6F5F4, 0x929595)},
        {"Breeze light", desktopPalette(0xEFF0F1, 0x232629, 0xFCFCFC, 0xA0A1A3)},
        {"plain dark", desktopPalette(0x2B2B2E, 0xEEEEEE, 0x3A3A3E, 0x808080)},
        {"Adwaita dark", desktopPalette(0x242424, 0xFFFFFF, 0x303030, 0x8F8F8F)},
        {"Breeze dark", desktopPalette(0x202326, 0xFCFCFC, 0x292C30, 0x6E7175)},
    };
}

// "plain dark", "Adwaita dark" and "Breeze dark" match; none of the three light names contains
// "dark".
inline bool isDarkName(const char* name) {
    return std::string_view(name).find("dark") != std::string_view::npos;
}

} // namespace quendra::test
