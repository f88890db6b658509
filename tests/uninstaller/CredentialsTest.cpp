// Removing the client's keys from a real Secret Service: CTest runs every
// test through tests/support/with-keyring, with a keyring of its own.
#include "core/GLibOwned.h"
#include "core/KeyStore.h"
#include "core/Uuid.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace quendra {
namespace {

glib::Object<SecretService> secretService() {
    glib::Error error;
    glib::Object<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service) {
        throw std::runtime_error("no Secret Service");
    }
    return service;
}

glib::Object<SecretCollection> defaultCollection(SecretService* service) {
    glib::Error error;
    glib::Object<SecretCollection> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) {
        throw std::runtime_error("no default collection");
    }
    return collection;
}

// An item with these attributes, as any program could add it.
void addItem(const std::string& service, const std::string& account) {
    const auto secrets = secretService();
    const auto collection = defaultCollection(secrets.get());
    const glib::HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    SecretValue* secret = secret_value_new("key", 3, "text/plain");
    glib::Error error;
    const glib::Object<SecretItem> item(
        secret_item_create_sync(collection.get(), nullptr, attributes.get(), "test", secret,
                                SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    secret_value_unref(secret);
    if (!item) {
        throw std::runtime_error("could not add an item");
    }
}

void lockDefaultCollection() {
    const auto secrets = secretService();
    const auto collection = defaultCollection(secrets.get());
    const glib::List objects(g_list_append(nullptr, collection.get()));
    glib::Error error;
    if (secret_service_lock_sync(secrets.get(), objects.get(), nullptr, nullptr, error.out()) !=
        1) {
        throw std::runtime_error("could not lock the default collection");
    }
}

std::vector<std::string> accounts(std::string_view service) {
    auto found = KeyStore::accounts(service).accounts;
    std::sort(found.begin(), found.end());
    return found;
}

class CredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QUENDRA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "run under tests/support/with-keyring";
        }
    }

    const std::string service_{KeyStore::service};
    const std::string id_ = asciiLower(newUuid());
};

TEST_F(CredentialsTest, OnlyTheClientsKeyAccountsAreDeleted) {
    const std::string upper = newUuid();
    const std::vector<std::string> kept{"Identity." + id_,       "identity.not-a-uuid",
                                        "identity." + id_ + " ", "other." + id_,
                                        "identity" + id_,        "settings"};
    for (const auto& account : kept) {
        addItem(service_, account);
    }
    addItem(service_, "identity." + id_);
    addItem(service_, "bootstrap." + id_);
    addItem(service_, "identity." + upper);
    addItem("com.example.other", "identity." + id_);

    UninstallCore::removeCredentials();
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(accounts(service_), expected);
    EXPECT_EQ(accounts("com.example.other"), std::vector<std::string>{"identity." + id_});
}

TEST_F(CredentialsTest, NoItemsIsNoError) {
    EXPECT_EQ(test::failureText([] { UninstallCore::removeCredentials(); }), "(no error)");
}

TEST_F(CredentialsTest, ALockedKeyringDeletesNothingAndAsksToUnlock) {
    addItem(service_, "identity." + id_);
    lockDefaultCollection();
    EXPECT_EQ(test::failureText([] { UninstallCore::removeCredentials(); }),
              "Unlock your login Keychain, then run the uninstaller again to remove saved keys");
    // Still there: the search finds the item, locked.
    EXPECT_EQ(KeyStore::accounts(service_).status, KeyStore::Status::interactionNotAllowed);
}

} // namespace
} // namespace quendra
