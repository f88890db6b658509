#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <functional>

namespace quendra::server {

// Gives the icon for one of the symbol names the windows use
// ("brain.head.profile", "externaldrive", "gearshape.2", "sparkles",
// "doc.text.magnifyingglass", "folder", "externaldrive.badge.timemachine",
// "laptopcomputer", "laptopcomputer.and.arrow.down", "server.rack"). The
// windows draw it as a template: only its shape counts, in the colour they
// choose. A null icon leaves the place empty.
using SymbolSource = std::function<QIcon(const QString& name)>;

// The symbols the app shell draws, as a SymbolSource.
QIcon drawnSymbol(const QString& name);

// The symbol drawn `size` pixels high in one colour.
QPixmap tintedSymbol(const QIcon& icon, int size, const QColor& colour, qreal devicePixelRatio);

// An icon whose every mode shows the symbol in `colour` (for buttons).
QIcon tintedIcon(const QIcon& icon, const QColor& colour);

} // namespace quendra::server
