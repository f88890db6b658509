#pragma once

#include <QObject>

namespace quendra::server {

class ServerModel;

// The server app's answer to a request to terminate (a menu's Quit, another
// program's SIGTERM, a log-out): at once without a server process;
// otherwise the model stops the process ("Stopping services and saving
// databases…") and the app may end only once it has ended, however long
// that takes.
class ServerTermination final : public QObject {
    Q_OBJECT
public:
    enum class Reply { now, later };

    explicit ServerTermination(ServerModel& model, QObject* parent = nullptr);

    // `now`: the app may end at once. `later`: terminateNow follows once
    // the server process has ended; a further request meanwhile changes
    // nothing and is answered `later` too.
    Reply shouldTerminate();

    [[nodiscard]] bool pending() const { return pending_; }

Q_SIGNALS:
    // The deferred reply: the app may end now.
    void terminateNow();

private:
    ServerModel& model_;
    bool pending_ = false;
};

} // namespace quendra::server
