/*
 * Tracks one deferred termination request: shouldTerminate starts the model's quit when the server
 * is active, and the model's terminationAllowed signal then emits terminateNow once.
 */
#include "server/window/ServerTermination.h"

#include "server/ServerModel.h"

namespace quendra::server {

ServerTermination::ServerTermination(ServerModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    connect(&model_, &ServerModel::terminationAllowed, this, [this] {
        // A terminationAllowed signal without a pending request is ignored.
        if (pending_) {
            pending_ = false;
            Q_EMIT terminateNow();
        }
    });
}

ServerTermination::Reply ServerTermination::shouldTerminate() {
    if (pending_) {
        return Reply::later;
    }
    if (!model_.active()) {
        return Reply::now;
    }
    pending_ = true;
    model_.quit();
    return Reply::later;
}

} // namespace quendra::server
