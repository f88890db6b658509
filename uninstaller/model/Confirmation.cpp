/*
 * Builds the pre-uninstall confirmation by appending paragraphs to a fixed base text, chosen by
 * what the selection removes.
 */
#include "uninstaller/model/Confirmation.h"

namespace quendra {

UninstallAlert confirmationAlert(const UninstallSelection& selection) {
    QString text = QStringLiteral(
        "Apps, helpers and any data you choose to remove will move to Trash. Unrelated agent "
        "settings and external backups will be kept.");
    // Each paragraph is preceded by a blank line, so with a server and a client whose connections
    // go, the text holds three paragraphs.
    const auto paragraph = [&text](const QString& more) {
        text += QStringLiteral("\n\n") + more;
    };
    // Stopping the server and revoking its clients happen whether or not
    // its data is kept.
    if (selection.server) {
        paragraph(QStringLiteral(
            "The selected server will stop, and its client SSH access will be revoked."));
    }
    // Only a client whose connections are not kept gets the paragraph about removal that cannot be
    // undone; ticking the keep option drops it.
    if (selection.client && !selection.keepClientConnections) {
        paragraph(QStringLiteral(
            "Saved Quendra keys will be removed from Keychain. Keychain removal cannot be undone "
            "by restoring files from Trash. Remote revocation will be attempted where "
            "supported."));
    }
    return {QStringLiteral("Uninstall the selected Quendra components?"), text,
            QStringLiteral("Uninstall"), QStringLiteral("Cancel")};
}

} // namespace quendra
