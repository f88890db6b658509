#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

// The symbols the windows and the status item show, drawn in code as even
// outlines in one colour, so they look the same on every desktop and need
// no icon theme. Names are the ones the windows ask for:
// brain.head.profile, server.rack, globe, sparkles, folder, externaldrive,
// externaldrive.badge.timemachine, gearshape.2, doc.text.magnifyingglass,
// laptopcomputer, laptopcomputer.and.arrow.down and trash.
namespace quendra::shell {

[[nodiscard]] bool hasSymbol(const QString& name);

// The symbol in `color`, fitted into a transparent square of `pixels`,
// centred; a null image for an unknown name or a size below 1.
[[nodiscard]] QImage symbolImage(const QString& name, int pixels, const QColor& color);

// The same as an icon, drawn anew for every size a view asks for; null for
// an unknown name.
[[nodiscard]] QIcon symbolIcon(const QString& name, const QColor& color);

} // namespace quendra::shell
