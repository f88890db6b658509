#include "shell/Palette.h"

namespace quendra::shell::palette {
namespace {

QColor pick(const QPalette& palette, QRgb light, QRgb dark) {
    return QColor::fromRgb(isDark(palette) ? dark : light);
}

} // namespace

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor accent(const QPalette& palette) {
    return pick(palette, 0x0E7C8C, 0x3FC1D3);
}

QColor accentFill(const QPalette& palette) {
    // One teal for both: the lighter teal of dark themes would not carry
    // white text.
    return pick(palette, 0x0E7C8C, 0x0E7C8C);
}

QColor destructiveFill(const QPalette& palette) {
    return pick(palette, 0xD70015, 0xC8001A);
}

QColor failure(const QPalette& palette) {
    return pick(palette, 0xC4231C, 0xFF6B61);
}

QColor warning(const QPalette& palette) {
    return pick(palette, 0xA84C00, 0xF0A040);
}

QColor success(const QPalette& palette) {
    return pick(palette, 0x146E2C, 0x3FB950);
}

QColor secondaryText(const QPalette& palette) {
    // Fixed greys rather than the text faded towards the window: a fade
    // that keeps 4.5:1 on one desktop's background falls short on another.
    return pick(palette, 0x5E5E63, 0xA8A8AD);
}

QColor blend(const QColor& front, const QColor& back, qreal strength) {
    const auto mix = [strength](float a, float b) {
        return static_cast<float>(a * strength + b * (1 - strength));
    };
    return QColor::fromRgbF(mix(front.redF(), back.redF()), mix(front.greenF(), back.greenF()),
                            mix(front.blueF(), back.blueF()));
}

} // namespace quendra::shell::palette
