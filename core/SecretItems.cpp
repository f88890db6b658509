/*
 * Wraps the libsecret calls the key store needs and turns each GError into a Failure whose status
 * tells apart a refused or dismissed interaction, an absent service and anything else. A caller
 * gets the service from connect, finds items with search, then acts on them with create, update,
 * unlock, readSecret or remove. Unlocking or creating a collection, which create, update and
 * unlock may do, can raise a prompt. GLib logging is switched to standard error on the first
 * connect.
 */
#include "core/SecretItems.h"

#include <cstdlib>
#include <mutex>

namespace quendra::secrets {
namespace {

constexpr const char* defaultCollectionLabel = "Login";

// call_once makes repeated connect calls change GLib's default log writer only the first time.
void sendGLibLogToStandardError() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_writer_default_set_use_stderr(TRUE); });
}

// An unset or empty variable counts as no bus, and any address containing "autolaunch:" is refused
// as well, so connect never causes a bus to be spawned.
bool sessionBusNamed() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != '\0' &&
           std::string_view(address).find("autolaunch:") == std::string_view::npos;
}

// Maps a libsecret or GDBus error to a status: a locked item, denied access or a cancelled call
// mean the user did not allow it; an unknown, unowned, absent or disconnected service means
// noService; any other error is internalError.
Status statusOf(const GError* error) {
    if (error == nullptr) {
        // libsecret ends a dismissed prompt without an error.
        return Status::interactionNotAllowed;
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return Status::interactionNotAllowed;
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        return Status::noService;
    }
    return Status::internalError;
}

// Borrows the texts: the table lives no longer than the call it is made for.
glib::HashTable tableOf(const Attributes& attributes) {
    // No destroy functions are given, so freeing the table frees none of the strings it points at.
    glib::HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()),
                            const_cast<char*>(value.c_str()));
    }
    return table;
}

Value valueOf(std::string_view secret) {
    return Value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

// The sync unlock returns how many objects it unlocked; fewer than one is a failure, and a null
// error there reaches statusOf as a dismissed prompt.
void unlockObject(SecretService* service, gpointer object) {
    glib::List objects(g_list_append(nullptr, object));
    glib::Error error;
    if (secret_service_unlock_sync(service, objects.get(), nullptr, nullptr, error.out()) < 1) {
        throw Failure{statusOf(error.get())};
    }
}

} // namespace

// The view points into the value's own memory and is valid only while that Value lives.
std::string_view bytesOf(const Value& value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {bytes, length};
}

glib::Object<SecretService> connect() {
    sendGLibLogToStandardError();
    if (!sessionBusNamed()) {
        throw Failure{Status::noService};
    }
    glib::Error error;
    const glib::Object<GDBusConnection> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        throw Failure{Status::noService};
    }
    // GLib ends the whole process when its shared bus connection closes; a
    // session bus that goes away must fail a key read, not kill the program.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    glib::Object<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service) {
        throw Failure{error ? statusOf(error.get()) : Status::noService};
    }
    // A proxy can exist while no process owns the service name; a null owner is reported here as
    // noService.
    const glib::String owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())));
    if (!owner) {
        throw Failure{Status::noService};
    }
    return service;
}

glib::ObjectList search(SecretService* service, const Attributes& match) {
    const glib::HashTable table = tableOf(match);
    glib::Error error;
    // Without SECRET_SEARCH_UNLOCK or SECRET_SEARCH_LOAD_SECRETS: a search
    // never asks the user anything.
    glib::ObjectList items(secret_service_search_sync(service, nullptr, table.get(),
                                                      SECRET_SEARCH_ALL, nullptr, error.out()));
    // An empty result is a null list, so only the error tells a failure from no match.
    if (error) {
        throw Failure{statusOf(error.get())};
    }
    return items;
}

// Returns a copy of one attribute, or none when the item has no attribute table or lacks that
// name.
std::optional<std::string> attribute(SecretItem* item, const char* name) {
    const glib::HashTable attributes(secret_item_get_attributes(item));
    if (!attributes) {
        return std::nullopt;
    }
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

void create(SecretService* service, const Attributes& attributes, const char* label,
            std::string_view secret) {
    glib::Error error;
    glib::Object<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) {
        throw Failure{statusOf(error.get())};
    }
    if (!collection) {
        // As libsecret's own store does: a session without a default
        // collection gets one, and the service asks for its password.
        collection.reset(secret_collection_create_sync(
            service, defaultCollectionLabel, SECRET_COLLECTION_DEFAULT,
            SECRET_COLLECTION_CREATE_NONE, nullptr, error.out()));
        // A null error with no collection reaches statusOf and counts as a dismissed prompt.
        if (!collection) {
            throw Failure{statusOf(error.get())};
        }
    }
    if (secret_collection_get_locked(collection.get())) {
        unlockObject(service, collection.get());
    }
    const glib::HashTable table = tableOf(attributes);
    const Value value = valueOf(secret);
    const glib::Object<SecretItem> item(
        secret_item_create_sync(collection.get(), nullptr, table.get(), label, value.get(),
                                SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (!item) {
        throw Failure{error ? statusOf(error.get()) : Status::internalError};
    }
}

void update(SecretService* service, SecretItem* item, const Attributes& attributes,
            std::string_view secret) {
    if (secret_item_get_locked(item)) {
        unlock(service, item);
    }
    // The old attributes are taken before anything changes so a failed secret write can restore
    // them; attributes are written first, then the secret.
    const glib::HashTable previous(secret_item_get_attributes(item));
    const glib::HashTable table = tableOf(attributes);
    glib::Error error;
    if (!secret_item_set_attributes_sync(item, nullptr, table.get(), nullptr, error.out())) {
        throw Failure{error ? statusOf(error.get()) : Status::internalError};
    }
    const Value value = valueOf(secret);
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out())) {
        const Status status = error ? statusOf(error.get()) : Status::internalError;
        if (previous) {
            // The restore's own failure is not checked; the status of the secret write is the one
            // thrown.
            secret_item_set_attributes_sync(item, nullptr, previous.get(), nullptr, nullptr);
        }
        throw Failure{status};
    }
}

void unlock(SecretService* service, SecretItem* item) {
    unlockObject(service, item);
}

// Loads the secret into the item, then takes a reference to it; a load that succeeds yet leaves no
// secret is internalError.
Value readSecret(SecretItem* item) {
    glib::Error error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
        throw Failure{error ? statusOf(error.get()) : Status::internalError};
    }
    Value value(secret_item_get_secret(item));
    if (!value) {
        throw Failure{Status::internalError};
    }
    return value;
}

void remove(SecretItem* item) {
    glib::Error error;
    if (!secret_item_delete_sync(item, nullptr, error.out())) {
        throw Failure{error ? statusOf(error.get()) : Status::internalError};
    }
}

} // namespace quendra::secrets
