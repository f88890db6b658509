#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

class QPushButton;

// The push buttons of every app's windows: the same rounded shape, the
// same room around icon and text, and colours from one palette.
namespace quendra::shell {

enum class ButtonStyle {
    // Every other button: the palette's button colours with a light border.
    plain,
    // The one prominent action of a window: filled with the accent.
    filled,
    // A prominent action that removes things: filled in red.
    destructive,
};

enum class ButtonState { normal, hover, pressed, focused, disabled };

struct ButtonColours {
    QColor background;
    QColor text;
    QColor border;
};

// What a button of that style draws in that state. Disabled, every style
// takes the palette's disabled button colours, so that a disabled filled
// button looks like any other disabled button in light and dark themes.
ButtonColours buttonColours(ButtonStyle style, ButtonState state, const QPalette& palette);

// The room between a button's outer edge and its icon or text, on the left
// and right, and above and below; the border is part of it. Buttons with
// and without a symbol are equally tall: the content is at least as tall
// as a symbol.
inline constexpr int buttonInsetX = 14;
inline constexpr int buttonInsetY = 3;
inline constexpr int buttonSymbolSize = 16;

// Gives `button` that style in the colours of `palette` (the window's;
// call again when it changes).
void styleButton(QPushButton& button, ButtonStyle style, const QPalette& palette);

// Shows `symbol` (drawn buttonSymbolSize square) on `button` with room
// between it and the text; a null symbol shows none.
void setButtonSymbol(QPushButton& button, const QIcon& symbol);

} // namespace quendra::shell
