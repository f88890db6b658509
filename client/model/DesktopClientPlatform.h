#pragma once

#include "client/model/ClientPlatform.h"

#include <filesystem>
#include <functional>

namespace quendra::client {

// The client model's platform services on a Linux desktop: Qt's file
// dialog, the clipboard, the desktop's opener for URLs, and the app's
// windows. Needs a QApplication.
class DesktopClientPlatform final : public ClientPlatform {
public:
    // `bundle` is the running app's bundle (see bundle::own); `hide` hides
    // the application: the app shell's hideApplication, which knows the
    // status item and leaves it on screen.
    DesktopClientPlatform(std::filesystem::path bundle, std::function<void()> hide);

    std::optional<QString> chooseConnectionFile() override;
    void copyText(const QString& text) override;
    bool openInBrowser(const QString& url) override;
    void hideApplication() override;
    [[nodiscard]] std::filesystem::path resourcesFolder() const override;
    [[nodiscard]] std::filesystem::path bundleFolder() const override;

private:
    std::filesystem::path bundle_;
    std::function<void()> hide_;
};

} // namespace quendra::client
