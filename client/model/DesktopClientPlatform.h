#pragma once

#include "client/model/ClientPlatform.h"

#include <filesystem>

namespace quendra::client {

// The client model's platform services on a Linux desktop: Qt's file
// dialog, the clipboard, the desktop's opener for URLs, and the app's
// windows. Needs a QApplication.
class DesktopClientPlatform final : public ClientPlatform {
public:
    // `bundle` is the running app's bundle (see bundle::own).
    explicit DesktopClientPlatform(std::filesystem::path bundle);

    std::optional<QString> chooseConnectionFile() override;
    void copyText(const QString& text) override;
    bool openInBrowser(const QString& url) override;
    void hideApplication() override;
    [[nodiscard]] std::filesystem::path resourcesFolder() const override;
    [[nodiscard]] std::filesystem::path bundleFolder() const override;

private:
    std::filesystem::path bundle_;
};

} // namespace quendra::client
