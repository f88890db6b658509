#pragma once

#include "shell/QuitPath.h"
#include "uninstaller/model/UninstallModel.h"

#include <QPointer>

namespace quendra {

// Decides when the uninstaller may quit and cleans up when it does. Holds
// the model without owning it; until the window has been shown it has
// none, and then every quit is allowed.
class UninstallDelegate {
public:
    void setModel(UninstallModel* model) { model_ = model; }

    // Every quit request (Quit, "Cancel"/"Close", the last window closing,
    // SIGTERM, a log-out) is refused while an uninstall runs.
    [[nodiscard]] shell::QuitAnswer shouldTerminate() const;

    // The app is ending: its temporary copy goes (see removeTemporaryCopy).
    void willTerminate() const;

private:
    QPointer<UninstallModel> model_;
};

} // namespace quendra
