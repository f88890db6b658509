#pragma once

#include <QPainterPath>

namespace quendra {

// The app's symbol: a head in profile, facing right, with a brain in it,
// drawn as even strokes like a regular-weight outline symbol. The result is
// the filled shape of those strokes in design units (y pointing down); its
// bounding rectangle is the symbol's size, to be scaled to the icon.
QPainterPath headWithBrain();

} // namespace quendra
