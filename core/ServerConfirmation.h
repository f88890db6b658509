#pragma once

#include "core/Command.h"

namespace quendra {

// True when an SSH service said yes: ssh ended with status 0 and its
// standard output is a JSON object whose "ok" is the Boolean true. Nothing
// else of the reply counts, so a server cannot pass by printing "true".
bool serverConfirmed(const CommandResult& result);

} // namespace quendra
