#include "client/model/ClientQuitHandler.h"

#include "client/model/ChildPrograms.h"
#include "client/model/ClientModel.h"

#include <csignal>
#include <utility>

namespace quendra::client {
namespace {

// How long killed programs get before the app ends regardless.
constexpr std::chrono::seconds afterKilling(1);

} // namespace

ClientQuitHandler::ClientQuitHandler(std::chrono::milliseconds grace, QObject* parent)
    : QObject(parent), grace_(grace) {
    workLimit_.setSingleShot(true);
    connect(&workLimit_, &QTimer::timeout, this, &ClientQuitHandler::workLimitPassed);
}

ClientQuitHandler::~ClientQuitHandler() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

ClientQuitHandler::Answer ClientQuitHandler::shouldTerminate() {
    if (waiting_) {
        return Answer::later;
    }
    ClientModel* model = model_.data();
    if (model == nullptr) {
        return Answer::now;
    }
    std::shared_ptr<WorkspaceGateway> gateway = model->stopWorkspace();
    if (!gateway && !model->busy()) {
        return Answer::now;
    }
    waiting_ = true;
    if (!gateway) {
        stopWork();
        return Answer::later;
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    // The destructor joins this thread, so the object outlives the queued
    // call's posting; a call still queued when it goes is dropped with it.
    // The work's programs are stopped only after the gateway: until then
    // the gateway's own ssh processes are children too, and the requests
    // they serve get their time.
    worker_ = std::thread([this, gateway = std::move(gateway)]() mutable {
        gateway->stopAndWait();
        gateway.reset();
        QMetaObject::invokeMethod(this, &ClientQuitHandler::stopWork, Qt::QueuedConnection);
    });
    return Answer::later;
}

void ClientQuitHandler::stopWork() {
    ClientModel* model = model_.data();
    if (model == nullptr || !model->busy()) {
        finish();
        return;
    }
    workEnded_ = connect(model, &ClientModel::busyChanged, this, [this](bool busy) {
        if (!busy) {
            finish();
        }
    });
    killed_ = false;
    signalChildPrograms(SIGTERM);
    workLimit_.start(grace_);
}

void ClientQuitHandler::workLimitPassed() {
    if (killed_) {
        finish();
        return;
    }
    killed_ = true;
    signalChildPrograms(SIGKILL);
    workLimit_.start(afterKilling);
}

void ClientQuitHandler::finish() {
    disconnect(workEnded_);
    workLimit_.stop();
    waiting_ = false;
    Q_EMIT terminationAllowed();
}

} // namespace quendra::client
