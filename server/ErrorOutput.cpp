/*
 * Turns the server's error output into display text: each chunk is capped and trimmed, while a
 * backup's whole output is kept as it is with a fixed fallback.
 */
#include "server/ErrorOutput.h"

#include "core/Unicode.h"

#include <string_view>

namespace quendra::server {
namespace {

constexpr std::size_t shownCharacters = 2000;

std::string_view bytesOf(QByteArrayView chunk) {
    return {chunk.data(), static_cast<std::size_t>(chunk.size())};
}

} // namespace

std::optional<QString> errorTextFromChunk(QByteArrayView chunk) {
    const std::string_view bytes = bytesOf(chunk);
    // Validity is checked on the whole chunk before cutting, so a chunk ending mid-character is
    // dropped, not shortened.
    if (bytes.empty() || !unicode::isValidUtf8(bytes)) {
        return std::nullopt;
    }
    const std::string text =
        unicode::trimWhitespaceAndNewlines(unicode::lastCharacters(bytes, shownCharacters));
    if (text.empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(text);
}

// Nothing is cut or trimmed here, and empty output gives an empty string rather than the fallback.
QString backupErrorText(QByteArrayView output) {
    const std::string_view bytes = bytesOf(output);
    if (!unicode::isValidUtf8(bytes)) {
        return QStringLiteral("Backup failed");
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace quendra::server
