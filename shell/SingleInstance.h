#pragma once

#include "shell/ShellStart.h"

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <optional>

namespace quendra::shell {

// What a later launch hands to the running instance.
struct InstanceRequest {
    // A file to open (absolute); none for a plain reopen.
    std::optional<QString> file;
    ActivationTokens tokens;
};

// One running instance per bundle identifier and user: the first launch
// listens on a local socket named after the identifier, in
// $XDG_RUNTIME_DIR/quendra, else ~/.cache/quendra (both 0700); a later
// launch connects, hands its request over and learns the running one's
// bundle. The connect-or-listen step runs under a lock file, so two launches
// that find a crashed instance's socket at once cannot both win.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Claim {
        enum class Outcome { running, handedOver, failed };
        Outcome outcome = Outcome::failed;
        // handedOver: the running instance's bundle (links resolved; empty
        // when it runs outside a bundle).
        std::filesystem::path runningBundle;
        // failed: why, for the user.
        QString error;
    };

    // `bundle` is what this instance tells later launches (links resolved).
    SingleInstance(QString identifier, std::filesystem::path bundle, QObject* parent = nullptr);

    // Becomes the running instance, or hands `request` to the one already
    // running. Blocks for at most a few seconds; call once.
    Claim claim(const InstanceRequest& request);

    // The socket of an identifier: the first folder whose path for it fits a
    // socket address (107 bytes), made private on the way; none, with the
    // reason, when no folder will do.
    static std::optional<std::filesystem::path> socketPath(const QString& identifier,
                                                           QString* error);

Q_SIGNALS:
    // A later launch handed this over (already answered).
    void requestReceived(const quendra::shell::InstanceRequest& request);

private:
    void accept();

    QString identifier_;
    std::filesystem::path bundle_;
    QLocalServer server_;
};

} // namespace quendra::shell
