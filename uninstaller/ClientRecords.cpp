/*
 * Decides which client-access records may be revoked and strips their key lines from
 * authorized_keys text. An id from revocableID goes through keyComment to become the trailing
 * field of that client's key lines, and withoutKeyLines drops the lines ending in any such field,
 * leaving the others unchanged.
 */
#include "uninstaller/ClientRecords.h"

#include "core/Uuid.h"
#include "uninstaller/PathText.h"

namespace quendra::clientaccess {
namespace {

std::string_view lastField(std::string_view line) {
    // The ASCII blanks, CR among them: a file edited where lines end in CRLF
    // keeps a CR after each client's comment. The server side splits its
    // lines at the same characters, so both revoke the same lines.
    constexpr std::string_view separators = " \t\r\v\f";
    // For "ssh-ed25519 AAAA quendra-client:X\r" the trailing CR is skipped and the field starts
    // after the last space, giving "quendra-client:X"; a blank line gives an empty field.
    const auto end = line.find_last_not_of(separators);
    if (end == std::string_view::npos) {
        return {};
    }
    const auto before = line.find_last_of(separators, end);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    return line.substr(start, end + 1 - start);
}

} // namespace

std::string keyComment(std::string_view id) {
    return "quendra-client:" + std::string(id);
}

std::optional<std::string> revocableID(const json::Value& record, std::string_view fileStem,
                                       const std::string& authorizedKeys) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto id = record.find("id");
    const auto keys = record.find("authorized_keys");
    if (id == record.end() || !id->is_string() || keys == record.end() || !keys->is_string()) {
        return std::nullopt;
    }
    const auto& text = id->get_ref<const std::string&>();
    // The comparison with the stem is exact, so an id that differs from the file name only in
    // letter case is not revocable.
    if (!isCanonicalUuid(text) || text != fileStem ||
        paths::standardized(keys->get_ref<const std::string&>()) != authorizedKeys) {
        return std::nullopt;
    }
    return text;
}

std::string withoutKeyLines(std::string_view text, const std::set<std::string>& comments) {
    std::string kept;
    bool first = true;
    // Text ending in a line feed yields a last empty piece, which is kept, so the final line feed
    // survives.
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string_view field = lastField(line);
        if (field.empty() || !comments.contains(std::string(field))) {
            if (!first) {
                kept += '\n';
            }
            kept += line;
            first = false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return kept;
}

} // namespace quendra::clientaccess
