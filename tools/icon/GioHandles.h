#pragma once

#include <gio/gio.h>
#include <memory>

namespace quendra {

// Owners for the GLib objects the icon tool touches, so each is released on
// every path.
struct GObjectRelease {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GFreeRelease {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GErrorRelease {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

using GFileHandle = std::unique_ptr<GFile, GObjectRelease>;
using GCharHandle = std::unique_ptr<gchar, GFreeRelease>;
using GErrorHandle = std::unique_ptr<GError, GErrorRelease>;

} // namespace quendra
