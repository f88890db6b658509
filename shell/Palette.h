#pragma once

#include <QColor>
#include <QPalette>

// The named colours every app's windows share, each in a light and a dark
// form chosen by the window's palette, so that the three apps look alike
// and their texts stay readable on the desktop's light and dark themes.
namespace quendra::shell::palette {

// Whether the palette is a dark one (its window background is).
bool isDark(const QPalette& palette);

// The accent as symbols and focus rings are drawn in.
QColor accent(const QPalette& palette);
// The fill of the one prominent button of a window, dark enough for white
// text in either form.
QColor accentFill(const QPalette& palette);
// The fill of a button whose action removes things.
QColor destructiveFill(const QPalette& palette);

// Text that tells of a failure, a warning or a good state, readable on the
// window's background.
QColor failure(const QPalette& palette);
QColor warning(const QPalette& palette);
QColor success(const QPalette& palette);

// Text of lesser weight: taglines, notes, paths, version lines. Dimmer
// than the window's text, yet at 4.5:1 or more on the window and on the
// faint fills that cards and panels are drawn with.
QColor secondaryText(const QPalette& palette);

// `front` laid over `back` at `strength` (0 to 1), opaque.
QColor blend(const QColor& front, const QColor& back, qreal strength);

} // namespace quendra::shell::palette
