#pragma once

#include "core/Json.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

// The client-access records of a server data folder and the key lines they
// put into authorized_keys, read as the revocation needs them. Pure
// functions of their inputs.
namespace quendra::clientaccess {

// The last field of every key line of the client with this id.
std::string keyComment(std::string_view id);

// The record's `id` when the record may be revoked as it stands: an object
// whose `id` is a UUID spelled exactly as the file's name without ".json"
// (`fileStem`), and whose `authorized_keys` names, once standardized,
// `authorizedKeys` (a standardized path). None when it needs a person's
// review.
std::optional<std::string> revocableID(const json::Value& record, std::string_view fileStem,
                                       const std::string& authorizedKeys);

// The authorized_keys text without the lines whose last field is one of
// `comments`. Lines end at line feeds; fields are separated by runs of
// spaces, tabs, CRs, vertical tabs and form feeds, so a CR or blanks after
// the comment do not hide a line. Every other line, blank ones and a final
// line feed included, stays as it was.
std::string withoutKeyLines(std::string_view text, const std::set<std::string>& comments);

} // namespace quendra::clientaccess
