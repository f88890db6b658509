#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The look the server app's windows share: the few named colours and text
// styles they use, in Qt's device-independent pixels.
namespace quendra::server::appearance {

// The shared palette's accent, success, warning and failure colours for
// the application's palette.
QColor teal();
QColor green();
QColor orange();
QColor red();
// The shared palette's text of lesser weight, for the widget's palette.
QColor secondary(const QWidget& widget);
// The window's text faded far: lines that set parts apart, never text.
QColor tertiary(const QWidget& widget);
// The faint fill of cards and rows.
QColor cardFill(const QWidget& widget);

enum class TextStyle { largeTitle, headline, body, callout, caption };

QFont font(TextStyle style, bool bold = false);

// A label in that style; `colour` none keeps the palette's text colour.
// Text may be selected with the mouse when `selectable`.
QLabel* label(const QString& text, TextStyle style, QWidget* parent = nullptr);
void setTextColour(QLabel& label, const QColor& colour);
void makeSelectable(QLabel& label);

// The one prominent button of a window: filled with the accent colour.
void makeProminent(QPushButton& button);

// Every other button: rounded, with a light border and room around its
// icon and text.
void makeBordered(QPushButton& button);

// A window whose wrapped texts need more height than its layout's own
// minimum at its narrowest: at least `minimumHeight`, and at least what the
// layout needs at the window's minimum width, so that nothing is squeezed.
void fitMinimumHeight(QWidget& window, int minimumHeight);

// A rounded surface filled with cardFill.
void makeCard(QWidget& widget, int radius);

} // namespace quendra::server::appearance
