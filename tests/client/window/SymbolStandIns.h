#pragma once

#include "client/window/ClientSymbols.h"

namespace quendra::client::test {

// Symbols for looking at the window before the app's shell supplies its
// own: the app's head-with-brain drawing, and plain outline drawings of a
// server rack and a globe.
ClientSymbols symbolStandIns();

} // namespace quendra::client::test
