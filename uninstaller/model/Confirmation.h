#pragma once

#include "uninstaller/UninstallTypes.h"
#include "uninstaller/model/UninstallPlatform.h"

namespace quendra {

// The alert that asks before an uninstall: the base text, then a paragraph
// for a chosen server and one for a client whose connections go too.
UninstallAlert confirmationAlert(const UninstallSelection& selection);

} // namespace quendra
