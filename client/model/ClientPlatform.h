#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace quendra::client {

// The desktop services the client model asks for, behind one narrow
// interface so that tests can stand in for them. All calls come from the
// main thread.
class ClientPlatform {
public:
    virtual ~ClientPlatform() = default;

    // Shows a modal open panel for one connection file. The chosen file's
    // path, or none when the user cancels.
    virtual std::optional<QString> chooseConnectionFile() = 0;

    // Replaces the clipboard's contents with `text` as plain text.
    virtual void copyText(const QString& text) = 0;

    // Asks the desktop to open `url` in the default browser; false when it
    // could not even be asked (no opener could be started).
    virtual bool openInBrowser(const QString& url) = 0;

    // Takes the app's windows off the screen; the menu-bar item stays.
    virtual void hideApplication() = 0;

    // The app bundle's resources folder, which holds QuendraBridge.
    [[nodiscard]] virtual std::filesystem::path resourcesFolder() const = 0;

    // The folder that holds the app bundle: a configured download puts its
    // connection file there.
    [[nodiscard]] virtual std::filesystem::path bundleFolder() const = 0;

protected:
    ClientPlatform() = default;
    ClientPlatform(const ClientPlatform&) = default;
    ClientPlatform& operator=(const ClientPlatform&) = default;
};

} // namespace quendra::client
