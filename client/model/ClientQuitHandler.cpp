#include "client/model/ClientQuitHandler.h"

#include "client/model/ClientModel.h"

#include <utility>

namespace quendra::client {

ClientQuitHandler::ClientQuitHandler(QObject* parent) : QObject(parent) {}

ClientQuitHandler::~ClientQuitHandler() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

ClientQuitHandler::Answer ClientQuitHandler::shouldTerminate() {
    if (waiting_) {
        return Answer::later;
    }
    if (model_ == nullptr) {
        return Answer::now;
    }
    std::shared_ptr<WorkspaceGateway> gateway = model_->stopWorkspace();
    if (!gateway) {
        return Answer::now;
    }
    waiting_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
    // The destructor joins this thread, so the object outlives the queued
    // call's posting; a call still queued when it goes is dropped with it.
    worker_ = std::thread([this, gateway = std::move(gateway)]() mutable {
        gateway->stopAndWait();
        gateway.reset();
        QMetaObject::invokeMethod(
            this,
            [this] {
                waiting_ = false;
                Q_EMIT terminationAllowed();
            },
            Qt::QueuedConnection);
    });
    return Answer::later;
}

} // namespace quendra::client
