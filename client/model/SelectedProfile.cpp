#include "client/model/SelectedProfile.h"

#include "core/PrivateFiles.h"
#include "core/ReadFile.h"

#include <exception>

namespace quendra::client {
namespace {

// No id is longer; a larger file names no connection, so reading more of it
// (or of a device put in its place) would gain nothing.
constexpr std::size_t readLimit = 64;

} // namespace

std::filesystem::path selectedProfileFile(const ClientStore& store) {
    return store.root() / "selected-profile";
}

std::string readSelectedProfile(const ClientStore& store) {
    try {
        return readFilePrefix(selectedProfileFile(store), readLimit + 1);
    } catch (const std::exception&) {
        return {};
    }
}

void writeSelectedProfile(const ClientStore& store, std::string_view id) {
    privateWrite(id, selectedProfileFile(store));
}

} // namespace quendra::client
