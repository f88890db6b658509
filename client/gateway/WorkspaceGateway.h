#pragma once

#include "client/gateway/GatewayAddress.h"
#include "client/gateway/HttpResponse.h"
#include "client/gateway/RequestReader.h"
#include "client/gateway/WaitGroup.h"
#include "core/Command.h"
#include "core/ConnectionProfile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quendra {

// The program each request of a gateway runs and how long it may take. Only
// tests change them (a stand-in that ignores SIGTERM, a short time limit).
struct GatewayTunnel {
    std::filesystem::path program = "/usr/bin/ssh";
    double timeLimit = 320;
};

// Opens the server's Workspace in the browser without exposing anything on
// the network: a small HTTP/1.x server on 127.0.0.1 that carries every
// browser request to the server through one ssh process (`quendra-web`).
// Threads and ownership are described in README.md beside this file.
class WorkspaceGateway : public std::enable_shared_from_this<WorkspaceGateway> {
    struct Private {};

public:
    using Tunnel = GatewayTunnel;

    // Validates the profile (its error is passed on) and makes the token.
    static std::shared_ptr<WorkspaceGateway> create(ConnectionProfile profile, std::string identity,
                                                    Tunnel tunnel = {});

    WorkspaceGateway(Private, ConnectionProfile profile, std::string identity, Tunnel tunnel);
    WorkspaceGateway(const WorkspaceGateway&) = delete;
    WorkspaceGateway& operator=(const WorkspaceGateway&) = delete;
    // Stops the gateway.
    ~WorkspaceGateway();

    // Opens the loopback listener on a port the system picks and starts the
    // accept loop on its own thread. Called once. Throws ClientError.
    void start();

    // Closes the listener, cuts the open browser connections and ends the
    // running ssh processes (SIGTERM, SIGKILL a second later). Returns at
    // once; a second call does nothing.
    void stop();

    // stop, then waits up to 5 seconds for the running handlers to finish.
    void stopAndWait();

    [[nodiscard]] std::string origin() const { return address().origin(); }
    [[nodiscard]] std::string cookieName() const { return address().cookieName(); }
    [[nodiscard]] std::string openURL() const { return address().openURL(); }
    [[nodiscard]] std::uint16_t port() const { return port_.load(); }

private:
    [[nodiscard]] GatewayAddress address() const { return {port_.load(), token_}; }
    void acceptConnections(int listener);
    void handle(int socket, std::uint64_t arrival);
    bool admit(int socket, std::uint64_t arrival, bool ownUser);
    void serve(int socket);
    HttpResponse tunnel(const ForwardedRequest& forwarded);

    const ConnectionProfile profile_;
    std::string identity_;
    std::string token_;
    const Tunnel tunnel_;

    std::mutex lock_;
    WaitGroup workers_;
    int listener_ = -1;
    bool stopped_ = false;
    // Connections accepted so far, and how many of them have been let in or
    // turned away, which happens in the order they were accepted. `settled_`
    // is notified at each decision and at stop.
    std::uint64_t arrivals_ = 0;
    std::uint64_t decided_ = 0;
    std::condition_variable settled_;
    std::set<int> sockets_;
    std::map<std::string, ProcessHandle> children_;
    std::atomic<std::uint16_t> port_ = 0;

    std::thread acceptThread_;
};

} // namespace quendra
