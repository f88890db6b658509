/*
 * Puts items into the test's Secret Service, and locks its default collection, with blocking
 * libsecret calls. secretService and defaultCollection each throw runtime_error on a null result.
 * addKeyringItem and lockDefaultCollection fetch both again on every call, holding them in
 * glib::Object wrappers.
 */
#pragma once

// Items of the test's Secret Service put there or locked straight through
// libsecret, as another program (or an earlier writer) would, for tests run
// under tests/support/with-keyring. Link libsecret-1.
#include "core/GLibOwned.h"

#include <libsecret/secret.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quendra::test {

inline glib::Object<SecretService> secretService() {
    glib::Error error;
    glib::Object<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service) {
        throw std::runtime_error("no Secret Service");
    }
    return service;
}

inline glib::Object<SecretCollection> defaultCollection(SecretService* service) {
    glib::Error error;
    glib::Object<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) {
        throw std::runtime_error("no default collection");
    }
    return collection;
}

// Adds an item with these attributes and secret to the default collection.
inline void addKeyringItem(const std::string& service, const std::string& account,
                           std::string_view value) {
    const auto secrets = secretService();
    const auto collection = defaultCollection(secrets.get());
    // The table has no destroy functions, so keys and values point straight into the literals and
    // the caller's strings, which outlive the blocking create call.
    const glib::HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    glib::Error error;
    // "other" is the item's label; the service and account attributes are what identify it.
    const glib::Object<SecretItem> item(
        secret_item_create_sync(collection.get(), nullptr, attributes.get(), "other", secret,
                                SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    // The secret value is released before the check, so a failed create releases it too.
    secret_value_unref(secret);
    if (!item) {
        throw std::runtime_error("could not add an item");
    }
}

inline void lockDefaultCollection() {
    const auto secrets = secretService();
    const auto collection = defaultCollection(secrets.get());
    // Starting from nullptr gives a one-entry list that holds only the collection's pointer.
    const glib::List objects(g_list_append(nullptr, collection.get()));
    glib::Error error;
    // The call returns how many objects it locked; anything but 1 means the one collection stayed
    // unlocked.
    if (secret_service_lock_sync(secrets.get(), objects.get(), nullptr, nullptr, error.out()) !=
        1) {
        throw std::runtime_error("could not lock the default collection");
    }
}

} // namespace quendra::test
