/*
 * Revokes every client access record in the server's data folder under the lock the server side
 * writes them with. Records are read in name order, and `clientaccess` gives each one's revocable
 * id. Their key comments are collected and each record is marked revoked in memory. Matching
 * authorized_keys lines are then dropped and the records are rewritten. A record that cannot be
 * revoked throws before authorized_keys or any record is written.
 */
#include "core/Backup.h"
#include "core/ClientError.h"
#include "core/FileHelpers.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/Unicode.h"
#include "uninstaller/ClientRecords.h"
#include "uninstaller/LockFile.h"
#include "uninstaller/PathText.h"
#include "uninstaller/ServerFiles.h"
#include "uninstaller/UninstallCore.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// A record's file and its parsed content, already set to revoked, held until the key lines are
// gone.
struct Revoked {
    fs::path file;
    json::Value record;
};

// The records folder's *.json entries, in name order.
std::vector<fs::path> recordFiles(const fs::path& records) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(records)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    // `directory_iterator` gives no set order; sorting makes the checks and writes run in name
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

void dropKeyLines(const fs::path& home, const std::set<std::string>& comments) {
    const fs::path folder = home / ".ssh";
    const fs::path keys = folder / "authorized_keys";
    // Without an authorized_keys file there are no lines to drop.
    if (!UninstallCore::exists(keys)) {
        return;
    }
    UninstallCore::noSymlink(keys);
    UninstallCore::noSymlink(folder);
    const std::string text = readFile(keys);
    // Text that is not UTF-8 is refused as a read error with EILSEQ before any line is matched.
    if (!unicode::isValidUtf8(text)) {
        throwFileError("Could not read", keys, EILSEQ);
    }
    const std::string kept = clientaccess::withoutKeyLines(text, comments);
    // Only a changed file is backed up and rewritten.
    if (kept != text) {
        backup(keys);
        privateWrite(kept, keys);
    }
}

} // namespace

void UninstallCore::revokeServerKeys() const {
    const fs::path access = layout_.serverData / "client-access";
    const fs::path records = access / "records";
    noSymlink(access);
    // The link check on `access` runs even when there is nothing to revoke.
    if (!exists(records)) {
        return;
    }
    noSymlink(records);
    privateDirectory(access);
    // The server side's client access writes the same files under this lock.
    auto lock = LockFile::open(access / "access.lock", true);
    if (!lock) {
        throw ClientError("Could not lock the server's client access records");
    }
    if (!lock->lock()) {
        throw ClientError("Could not lock client access");
    }

    const std::string authorizedKeys = paths::standardized(layout_.home() / ".ssh/authorized_keys");
    std::set<std::string> comments;
    std::vector<Revoked> revoked;
    // Every record is checked before anything is written.
    for (const fs::path& file : recordFiles(records)) {
        noSymlink(file);
        json::Value record = serverfiles::readJson(file);
        // The record's file name without ".json" goes along with the record, so "abc.json" is
        // checked as "abc".
        const auto id = clientaccess::revocableID(record, file.stem().native(), authorizedKeys);
        if (!id) {
            throw ClientError("A client access record needs manual review: " +
                              file.filename().native());
        }
        comments.insert(clientaccess::keyComment(*id));
        record["state"] = "revoked";
        revoked.push_back({file, std::move(record)});
    }
    // Key lines go before any record is marked revoked on disk.
    dropKeyLines(layout_.home(), comments);
    for (const auto& [file, record] : revoked) {
        privateWrite(
            json::write(record, {.pretty = true, .sortKeys = false, .escapeSlashes = true}), file);
    }
}

} // namespace quendra
