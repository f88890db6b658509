#pragma once

#include "uninstaller/UninstallTypes.h"

namespace quendra {

// Checks, in order, everything an uninstall of this selection is about to
// touch and throws the first refusal; changes nothing.
void preflight(const UninstallSelection& selection, const UninstallLayout& layout);

} // namespace quendra
