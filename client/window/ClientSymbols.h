#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <functional>

namespace quendra::client {

// Draws one of the symbols the window shows ("brain.head.profile",
// "server.rack", "globe") in a colour. The app passes the shell's symbols;
// an empty function or a null icon leaves the place without a symbol.
using ClientSymbols = std::function<QIcon(const QString& name, const QColor& color)>;

} // namespace quendra::client
