#pragma once

#include "core/ClientStore.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quendra::client {

// The id of the connection chosen last, kept in the store's root folder as
// `selected-profile`: UTF-8 text with no line end.
std::filesystem::path selectedProfileFile(const ClientStore& store);

// The saved id; the empty text when the file is missing or unreadable.
std::string readSelectedProfile(const ClientStore& store);

// Writes the id privately and atomically. Throws
// std::filesystem::filesystem_error.
void writeSelectedProfile(const ClientStore& store, std::string_view id);

} // namespace quendra::client
