#pragma once

// The chief header of the client connection core.
#include "core/Base64.h"
#include "core/Json.h"
#include "core/Paths.h"
#include "core/Unicode.h"
#include "core/UniqueFd.h"
#include "core/Uuid.h"
