#pragma once

#include <QByteArray>
#include <QImage>

namespace quendra {

// Draws the app icon as a square picture of `pixels` × `pixels`: a rounded
// plate with a dark vertical gradient and the head-with-brain symbol on it.
// Returns a null image when the picture cannot be made.
QImage renderIcon(int pixels);

// The same picture encoded as PNG; empty when drawing or encoding fails.
QByteArray render(int pixels);

} // namespace quendra
