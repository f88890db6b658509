/*
 * Refuses quitting while the model is busy and removes the temporary copy when the app ends. With
 * no model yet, or once the QPointer has cleared because the model is gone, every quit is
 * immediate.
 */
#include "uninstaller/app/UninstallDelegate.h"

#include "uninstaller/app/TemporaryCopy.h"

namespace quendra {

shell::QuitAnswer UninstallDelegate::shouldTerminate() const {
    const UninstallModel* model = model_.data();
    if (model == nullptr) {
        return shell::QuitAnswer::now;
    }
    return model->busy() ? shell::QuitAnswer::cancel : shell::QuitAnswer::now;
}

void UninstallDelegate::willTerminate() const {
    removeTemporaryCopy();
}

} // namespace quendra
