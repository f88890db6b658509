#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

// The client's secret keys, kept as items of the user's Secret Service
// (attributes `service` and `account`). Stateless: every member is static.
class KeyStore {
public:
    KeyStore() = delete;

    static constexpr std::string_view service = "com.fernwick.quendra.client";

    // The attribute set that names one item.
    struct Query {
        std::string service;
        std::string account;
    };
    static Query query(std::string_view account);

    // Adds the item or replaces the value and the trusted-program list of the
    // existing one. Throws ClientError.
    static void put(std::string_view value, std::string_view account,
                    const std::filesystem::path& bridge);

    // Reads the value. Without interaction it never prompts and fails with a
    // message instead. Throws ClientError.
    static std::string get(std::string_view account, bool interactive = false);

    // Deletes the item; the outcome is ignored.
    static void remove(std::string_view account);

    // The outcome of a store operation, numbered as the messages print it.
    enum class Status : std::int32_t {
        success = 0,
        noService = -25291,
        internalError = -25293,
        duplicateItem = -25299,
        itemNotFound = -25300,
        interactionNotAllowed = -25308,
    };

    // The accounts of every item of `service`, read from their attributes
    // alone: never prompts, never unlocks. `itemNotFound` when there is none;
    // `interactionNotAllowed` when any of them is locked.
    struct AccountSearch {
        Status status = Status::success;
        std::vector<std::string> accounts;
    };
    static AccountSearch accounts(std::string_view serviceName);

    // Deletes every item named by the query without prompting: `success`,
    // `itemNotFound`, or the failure (a locked item is refused, not unlocked).
    static Status erase(const Query& query);
};

} // namespace quendra
