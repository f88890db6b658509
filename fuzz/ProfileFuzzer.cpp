#include "core/ClientError.h"
#include "core/ConnectionProfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes either fail to decode with a decoding error or give a profile
// that validation judges with nothing but a ClientError and that reads back
// equal from its own encoding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quendra::ConnectionProfile profile;
    try {
        profile = quendra::ConnectionProfile::decode(text);
    } catch (const quendra::json::DecodingError&) {
        return 0;
    }
    try {
        profile.validate();
    } catch (const quendra::ClientError&) {
        // A refusal is a fine outcome; only other failures are faults.
    }
    if (quendra::ConnectionProfile::decode(profile.encode()) != profile) {
        std::abort();
    }
    return 0;
}
