#pragma once

// The chief header of the client connection core.
#include "core/AgentConfiguration.h"
#include "core/Backup.h"
#include "core/Base64.h"
#include "core/ClientError.h"
#include "core/ClientStore.h"
#include "core/ConnectionProfile.h"
#include "core/Json.h"
#include "core/Paths.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"
#include "core/UniqueFd.h"
#include "core/UnixTime.h"
#include "core/Uuid.h"
