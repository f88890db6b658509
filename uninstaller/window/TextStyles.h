#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

// The text styles of the uninstaller's window, in points relative to the
// desktop's body text (13 points on the desktop the product was designed
// for): large title 26, headline 13 bold, callout 12, caption 10.
namespace quendra::window {

enum class TextStyle { largeTitle, headline, callout, caption };

// The widget's font in that style.
void applyStyle(QWidget* widget, TextStyle style);

// Text in the shared secondary colour for the window's `palette`; call
// again when it changes.
void makeSecondary(QWidget* widget, const QPalette& palette);

// Text in a colour of its own.
void setTextColor(QWidget* widget, const QColor& color);

// A label the user can select and copy from, wrapped at spaces.
QLabel* selectableLabel(const QString& text, TextStyle style, QWidget* parent);

} // namespace quendra::window
