/*
 * Sets a file's custom icon in two steps: it first checks that the image actually decodes with Qt,
 * then stores the image's file URI in the target's custom-icon attribute through GIO. The GLib
 * handles release the GFile objects, the URI string and any error whichever way the function
 * returns.
 */
#include "tools/icon/FinderIcon.h"

#include "tools/icon/GioHandles.h"

#include <QFile>
#include <QImageReader>
#include <system_error>

namespace quendra {

namespace {

// File managers that honour custom icons (Nautilus, Nemo, Caja) read this
// attribute as the URI of the picture to show.
constexpr const char* customIconAttribute = "metadata::custom-icon";

bool isReadableImage(const std::filesystem::path& image) {
    // The reader picks the format from the file's bytes, not its extension, and decodes the whole
    // picture, so a truncated file fails here.
    QImageReader reader(QFile::decodeName(image.c_str()));
    reader.setDecideFormatFromContent(true);
    return !reader.read().isNull();
}

} // namespace

bool applyCustomIcon(const std::filesystem::path& image, const std::filesystem::path& target) {
    if (!isReadableImage(image)) {
        return false;
    }
    std::error_code error;
    if (!std::filesystem::exists(target, error)) {
        return false;
    }

    const GFileHandle imageFile(g_file_new_for_path(image.c_str()));
    const GCharHandle imageUri(g_file_get_uri(imageFile.get()));
    const GFileHandle targetFile(g_file_new_for_path(target.c_str()));
    GError* raw = nullptr;
    // Only the URI is stored, so the icon keeps pointing at the image file.
    const bool stored =
        g_file_set_attribute_string(targetFile.get(), customIconAttribute, imageUri.get(),
                                    G_FILE_QUERY_INFO_NONE, nullptr, &raw) != FALSE;
    const GErrorHandle failure(raw);
    return stored;
}

} // namespace quendra
