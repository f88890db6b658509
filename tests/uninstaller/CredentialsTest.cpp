// Removing the client's keys from a real Secret Service: CTest runs every
// test through tests/support/with-keyring, with a keyring of its own.
#include "core/KeyStore.h"
#include "core/Uuid.h"
#include "tests/support/KeyringItems.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace quendra {
namespace {

// Sorted so the comparison does not depend on the order in which the keyring lists its items.
std::vector<std::string> accounts(std::string_view service) {
    auto found = KeyStore::accounts(service).accounts;
    std::sort(found.begin(), found.end());
    return found;
}

class CredentialsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable marks a run inside the wrapper with a keyring of its own; without it the
        // test fails in SetUp, and its body never runs.
        if (std::getenv("QUENDRA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "run under tests/support/with-keyring";
        }
    }

    const std::string service_{KeyStore::service};
    // A fresh lower-case id per test keeps one test's items apart from another's.
    const std::string id_ = asciiLower(newUuid());
};

// Only identity. and bootstrap. accounts followed by a UUID, in either case, are removed from the
// client's service. The kept list covers a capitalised prefix, a trailing space, a missing dot and
// other prefixes, and another service's item stays.
TEST_F(CredentialsTest, OnlyTheClientsKeyAccountsAreDeleted) {
    const std::string upper = newUuid();
    const std::vector<std::string> kept{"Identity." + id_,       "identity.not-a-uuid",
                                        "identity." + id_ + " ", "other." + id_,
                                        "identity" + id_,        "settings"};
    for (const auto& account : kept) {
        test::addKeyringItem(service_, account, "key");
    }
    test::addKeyringItem(service_, "identity." + id_, "key");
    test::addKeyringItem(service_, "bootstrap." + id_, "key");
    test::addKeyringItem(service_, "identity." + upper, "key");
    test::addKeyringItem("com.example.other", "identity." + id_, "key");

    UninstallCore::removeCredentials();
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(accounts(service_), expected);
    EXPECT_EQ(accounts("com.example.other"), std::vector<std::string>{"identity." + id_});
}

TEST_F(CredentialsTest, NoItemsIsNoError) {
    EXPECT_EQ(test::failureText([] { UninstallCore::removeCredentials(); }), "(no error)");
}

// A locked keyring makes removal fail with a message asking to unlock, and the item is still
// found, locked, afterwards.
TEST_F(CredentialsTest, ALockedKeyringDeletesNothingAndAsksToUnlock) {
    test::addKeyringItem(service_, "identity." + id_, "key");
    test::lockDefaultCollection();
    EXPECT_EQ(test::failureText([] { UninstallCore::removeCredentials(); }),
              "Unlock your login Keychain, then run the uninstaller again to remove saved keys");
    // Still there: the search finds the item, locked.
    EXPECT_EQ(KeyStore::accounts(service_).status, KeyStore::Status::interactionNotAllowed);
}

} // namespace
} // namespace quendra
