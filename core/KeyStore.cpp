/*
 * Keeps secret values as Secret Service items named by a `service` and an `account` attribute,
 * through the secrets helpers. put connects, searches by those two attributes, then creates the
 * item or updates the first match and deletes unlocked extra copies. get reads the first match;
 * only when interactive does it unlock a locked item, and otherwise it needs an unlocked item
 * whose trusted attribute names the running executable. accounts and erase never unlock, so a
 * locked item makes them report interactionNotAllowed. Failures of the secrets layer become a
 * ClientError in put and get, and a returned Status in accounts and erase.
 */
#include "core/KeyStore.h"

#include "core/ClientError.h"
#include "core/SecretItems.h"
#include "core/TrustedPrograms.h"
#include "core/Unicode.h"

namespace quendra {
namespace {

using Status = KeyStore::Status;

constexpr const char* itemLabel = "Quendra SSH identity";
constexpr const char* accountAttribute = "account";
// The trusted-program list lives in the item's attributes: attributes can be
// read without unlocking, so a refusal needs no secret in hand.
constexpr const char* trustedAttribute = "trusted";

constexpr const char* unlockMessage =
    "Unlock your login Keychain and open Quendra Client to authorize the connection helper.";
constexpr const char* missingMessage = "This connection has no saved SSH identity. Import a "
                                       "fresh configured download from your server.";

// Only service and account go into a search. The trusted attribute is added separately in put, so
// an item is found whatever trusted list it carries.
secrets::Attributes attributesOf(const KeyStore::Query& query) {
    return {{"service", query.service}, {accountAttribute, query.account}};
}

// Appends the numeric enum value and a closing parenthesis to a prefix that ends in "(", so an
// item-not-found failure prints as the prefix, the value of itemNotFound, and ")".
std::string withStatus(const char* text, Status status) {
    return text + std::to_string(static_cast<std::int32_t>(status)) + ")";
}

// The locked check comes first. After it, a missing trusted attribute, an unknown running
// executable, or a list that does not name it each give false.
bool mayReadSilently(SecretItem* item) {
    if (secret_item_get_locked(item)) {
        return false;
    }
    const auto list = secrets::attribute(item, trustedAttribute);
    const auto self = trusted::runningExecutable();
    return list && self && trusted::listNames(*list, *self);
}

} // namespace

KeyStore::Query KeyStore::query(std::string_view account) {
    return {std::string(service), std::string(account)};
}

void KeyStore::put(std::string_view value, std::string_view account,
                   const std::filesystem::path& bridge) {
    // Both the trusted programs and their list text are worked out before the store is contacted,
    // so a failure here leaves every item untouched.
    const auto programs = trusted::programsToTrust(bridge);
    if (!programs) {
        throw ClientError("Could not authorize the signed connection helper in Keychain");
    }
    const auto list = trusted::listText(*programs);
    if (!list) {
        throw ClientError("Could not create Keychain access");
    }
    const Query named = query(account);
    secrets::Attributes attributes = attributesOf(named);
    attributes.emplace_back(trustedAttribute, *list);

    // An add that finds the item already there turns into an update of that
    // item, found by service and account alone, so one account never has two.
    glib::Object<SecretService> secretService;
    glib::ObjectList existing;
    try {
        secretService = secrets::connect();
        existing = secrets::search(secretService.get(), attributesOf(named));
        if (!existing) {
            // A new item gets the full attribute set, the trusted list included, plus the label.
            secrets::create(secretService.get(), attributes, itemLabel, value);
            return;
        }
    } catch (const secrets::Failure& failure) {
        throw ClientError(withStatus("Could not save SSH key in Keychain (", failure.status));
    }
    try {
        // Only the first item of the search is updated. This call sits in its own try so that its
        // failure carries the update message instead of the save message.
        secrets::update(secretService.get(), secrets::itemAt(existing.get()), attributes, value);
    } catch (const secrets::Failure& failure) {
        throw ClientError(withStatus("Could not update Keychain (", failure.status));
    }
    // Two writers racing can each add an item; the extra copies go here.
    for (const GList* node = existing->next; node != nullptr; node = node->next) {
        try {
            if (!secret_item_get_locked(secrets::itemAt(node))) {
                secrets::remove(secrets::itemAt(node));
            }
        } catch (const secrets::Failure&) {
            // The written item is what reads find first; a stale copy is harmless.
        }
    }
}

// Every secrets-layer failure here is reported as the unlock message, whether it comes from
// connecting, searching, unlocking or reading.
std::string KeyStore::get(std::string_view account, bool interactive) {
    try {
        const auto secretService = secrets::connect();
        const auto items = secrets::search(secretService.get(), attributesOf(query(account)));
        if (!items) {
            throw ClientError(missingMessage);
        }
        SecretItem* item = secrets::itemAt(items.get());
        if (interactive) {
            // The user's answer to the service's prompt stands in for the
            // trusted list; the client writes the item again to refresh it.
            if (secret_item_get_locked(item)) {
                secrets::unlock(secretService.get(), item);
            }
        } else if (!mayReadSilently(item)) {
            throw ClientError(unlockMessage);
        }
        const auto value = secrets::readSecret(item);
        const std::string_view bytes = secrets::bytesOf(value);
        // A secret whose bytes are not UTF-8 is refused with the same message as an unreadable
        // one.
        if (!unicode::isValidUtf8(bytes)) {
            throw ClientError(unlockMessage);
        }
        return std::string(bytes);
    } catch (const secrets::Failure&) {
        throw ClientError(unlockMessage);
    }
}

void KeyStore::remove(std::string_view account) {
    // The Status from erase is dropped, so a missing or locked item passes silently.
    static_cast<void>(erase(query(account)));
}

// The search uses only the service attribute, so it finds every account's item. Items without an
// account attribute are skipped.
KeyStore::AccountSearch KeyStore::accounts(std::string_view serviceName) {
    try {
        const auto secretService = secrets::connect();
        const auto items =
            secrets::search(secretService.get(), {{"service", std::string(serviceName)}});
        if (!items) {
            return {Status::itemNotFound, {}};
        }
        AccountSearch result;
        for (const GList* node = items.get(); node != nullptr; node = node->next) {
            SecretItem* item = secrets::itemAt(node);
            // A single locked item discards the accounts already gathered and returns an empty
            // list.
            if (secret_item_get_locked(item)) {
                return {Status::interactionNotAllowed, {}};
            }
            if (auto account = secrets::attribute(item, accountAttribute)) {
                result.accounts.push_back(std::move(*account));
            }
        }
        return result;
    } catch (const secrets::Failure& failure) {
        return {failure.status, {}};
    }
}

KeyStore::Status KeyStore::erase(const Query& query) {
    try {
        const auto secretService = secrets::connect();
        const auto items = secrets::search(secretService.get(), attributesOf(query));
        if (!items) {
            return Status::itemNotFound;
        }
        // All items are checked before any is deleted, so a locked item stops erase with nothing
        // removed. A failure during the second loop returns its status, and the items already
        // removed stay removed.
        for (const GList* node = items.get(); node != nullptr; node = node->next) {
            // Deleting from a locked collection would need the user.
            if (secret_item_get_locked(secrets::itemAt(node))) {
                return Status::interactionNotAllowed;
            }
        }
        for (const GList* node = items.get(); node != nullptr; node = node->next) {
            secrets::remove(secrets::itemAt(node));
        }
        return Status::success;
    } catch (const secrets::Failure& failure) {
        return failure.status;
    }
}

} // namespace quendra
