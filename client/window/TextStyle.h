#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

// The type and colour roles of the client's window, derived from the
// desktop's own font and palette so that they follow its size and theme.
namespace quendra::client::style {

QFont title(const QFont& base);           // large bold title
QFont headline(const QFont& base);        // a panel's title
QFont callout(const QFont& base);         // status lines
QFont caption(const QFont& base);         // notes
QFont smallestCaption(const QFont& base); // the version line
QFont monospacedBody(const QFont& base);  // addresses

// The shared palette's text of lesser weight, failure and accent colours.
QColor secondary(const QPalette& palette);
QColor failure(const QPalette& palette);
QColor teal(const QPalette& palette);
// A hairline between sections.
QColor separator(const QPalette& palette);

// `front` laid over `back` at `strength` (0 to 1).
QColor blend(const QColor& front, const QColor& back, qreal strength);

// Gives a label (or any widget drawing with its text roles) this colour.
void setTextColor(QWidget& widget, const QColor& color);

// Whether the palette is a dark one.
bool isDark(const QPalette& palette);

} // namespace quendra::client::style
