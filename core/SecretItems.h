#pragma once

#include "core/GLibOwned.h"
#include "core/KeyStore.h"

#include <libsecret/secret.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The key store's calls into the Secret Service through libsecret. Every
// failure is thrown as a `Failure` carrying the key store's status number.
// Only the calls said to may prompt; the others never ask the user and never
// unlock anything.
namespace quendra::secrets {

using Status = KeyStore::Status;

struct Failure {
    Status status;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct ValueUnref {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
// libsecret keeps secret bytes in non-pageable memory and wipes them when the
// last reference goes.
using Value = std::unique_ptr<SecretValue, ValueUnref>;

std::string_view bytesOf(const Value& value);

// The Secret Service of the session bus named by DBUS_SESSION_BUS_ADDRESS.
// No address (or one that would autolaunch a bus) fails at once with
// `noService`: nothing is started.
glib::Object<SecretService> connect();

// The items whose attributes include all of `match`, in the service's order.
// Reads attributes alone.
glib::ObjectList search(SecretService* service, const Attributes& match);

inline SecretItem* itemAt(const GList* node) {
    return static_cast<SecretItem*>(node->data);
}

std::optional<std::string> attribute(SecretItem* item, const char* name);

// Adds an item to the default collection (made if the session has none).
// May prompt to unlock or create that collection.
void create(SecretService* service, const Attributes& attributes, const char* label,
            std::string_view secret);

// Replaces an item's attributes and secret. May prompt to unlock it. When the
// secret cannot be written the earlier attributes are put back.
void update(SecretService* service, SecretItem* item, const Attributes& attributes,
            std::string_view secret);

// Asks the service to unlock the item's collection. May prompt.
void unlock(SecretService* service, SecretItem* item);

// The secret of an unlocked item; a locked one fails.
Value readSecret(SecretItem* item);

void remove(SecretItem* item);

} // namespace quendra::secrets
