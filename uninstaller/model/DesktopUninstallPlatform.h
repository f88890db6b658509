#pragma once

#include "uninstaller/model/UninstallPlatform.h"

namespace quendra {

// The uninstall model's platform services on a Linux desktop: the running
// apps from /proc, Qt's folder dialog (app bundles are folders) and a
// message box. Needs a QApplication.
class DesktopUninstallPlatform final : public UninstallPlatform {
public:
    std::vector<std::filesystem::path> runningApps(std::string_view identifier) override;
    std::optional<std::filesystem::path> chooseAppBundle() override;
    bool confirm(const UninstallAlert& alert) override;
};

} // namespace quendra
