#pragma once

#include <QObject>
#include <QPointer>
#include <thread>

namespace quendra::client {

class ClientModel;

// Answers the app's should-terminate question. A running workspace gateway
// is taken out of the model and stopped on a worker thread, waiting (at
// most about 5 seconds) for the browser requests it still serves; the app
// ends only after that, so no ssh of the gateway outlives it.
class ClientQuitHandler : public QObject {
    Q_OBJECT

public:
    enum class Answer { now, later };

    explicit ClientQuitHandler(QObject* parent = nullptr);
    // Waits for a shutdown still in progress.
    ~ClientQuitHandler() override;

    ClientQuitHandler(const ClientQuitHandler&) = delete;
    ClientQuitHandler& operator=(const ClientQuitHandler&) = delete;

    // The model, once the window has been shown; before that nothing holds
    // a gateway.
    void setModel(ClientModel* model) { model_ = model; }

    // `now`: the app may end at once. `later`: terminationAllowed follows,
    // on this object's thread, once the gateway has stopped. Asked again
    // while waiting, the answer stays `later` and the one signal still
    // comes.
    Answer shouldTerminate();

Q_SIGNALS:
    void terminationAllowed();

private:
    QPointer<ClientModel> model_;
    std::thread worker_;
    bool waiting_ = false;
};

} // namespace quendra::client
