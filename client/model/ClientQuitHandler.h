#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <thread>

namespace quendra::client {

class ClientModel;

// Answers the app's should-terminate question. A running workspace gateway
// is taken out of the model and stopped on a worker thread, waiting (at
// most about 5 seconds) for the browser requests it still serves; the app
// ends only after that, so no ssh of the gateway outlives it.
//
// A connect or agent set-up still running is not left behind either: its
// programs (ssh, ssh-keygen, the agents' tools) would outlive the app, and
// the folders it keeps in the temporary folder (one holds a copy of the
// private key) would stay. Its programs are asked to end, the work then
// fails and cleans up as on any failure, and the app ends once the model
// has its outcome; a program still running after `grace` is killed.
class ClientQuitHandler : public QObject {
    Q_OBJECT

public:
    enum class Answer { now, later };

    explicit ClientQuitHandler(std::chrono::milliseconds grace = std::chrono::seconds(5),
                               QObject* parent = nullptr);
    // Waits for a gateway shutdown still in progress.
    ~ClientQuitHandler() override;

    ClientQuitHandler(const ClientQuitHandler&) = delete;
    ClientQuitHandler& operator=(const ClientQuitHandler&) = delete;

    // The model, once the window has been shown; before that nothing holds
    // a gateway and no work runs.
    void setModel(ClientModel* model) { model_ = model; }

    // `now`: the app may end at once. `later`: terminationAllowed follows,
    // on this object's thread, once the gateway has stopped and the work
    // has ended. Asked again while waiting, the answer stays `later` and
    // the one signal still comes.
    Answer shouldTerminate();

Q_SIGNALS:
    void terminationAllowed();

private:
    void stopWork();
    void workLimitPassed();
    void finish();

    std::chrono::milliseconds grace_;
    QPointer<ClientModel> model_;
    std::thread worker_;
    bool waiting_ = false;
    bool killed_ = false;
    QTimer workLimit_;
    QMetaObject::Connection workEnded_;
};

} // namespace quendra::client
