#pragma once

#include <glib-object.h>
#include <memory>

// Owners for the GLib objects that the project's C++ code receives: each is
// released exactly once, also when an exception leaves the scope.
namespace quendra::glib {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// A list that owns a reference to each of its GObjects.
struct ObjectListFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// A list that borrows its elements.
struct ListFree {
    void operator()(GList* list) const noexcept { g_list_free(list); }
};
using List = std::unique_ptr<GList, ListFree>;

struct Free {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using String = std::unique_ptr<gchar, Free>;

// The GError slot of one call: pass out() to the call, read get() after it.
class Error {
public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { g_clear_error(&error_); }

    GError** out() noexcept {
        g_clear_error(&error_);
        return &error_;
    }
    [[nodiscard]] const GError* get() const noexcept { return error_; }
    explicit operator bool() const noexcept { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

} // namespace quendra::glib
