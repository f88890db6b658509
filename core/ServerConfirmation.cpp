/*
 * Every way the reply can fall short, whether a non-zero exit, unparsable output, a non-object, a
 * missing key or a non-Boolean "ok", yields false rather than an exception.
 */
#include "core/ServerConfirmation.h"

#include "core/Json.h"

namespace quendra {

bool serverConfirmed(const CommandResult& result) {
    if (result.code != 0) {
        return false;
    }
    try {
        const json::Value reply = json::parse(result.output);
        if (!reply.is_object()) {
            return false;
        }
        const auto ok = reply.find("ok");
        return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
    } catch (const json::DecodingError&) {
        return false;
    }
}

} // namespace quendra
