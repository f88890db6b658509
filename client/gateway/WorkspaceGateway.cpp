#include "client/gateway/WorkspaceGateway.h"

#include "client/gateway/BrowserSocket.h"
#include "client/gateway/LoopbackPeer.h"
#include "client/gateway/WebExchange.h"
#include "core/ClientError.h"
#include "core/SSHConnection.h"
#include "core/UniqueFd.h"
#include "core/Uuid.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quendra {
namespace {

constexpr int backlog = 16;
constexpr std::size_t connectionLimit = 16;
// Accepted connections whose owner is still being looked up. Beyond them,
// new ones wait in the listener's queue rather than being turned away, so
// another account's connections may delay the owner's but never take the
// places meant for them.
constexpr std::uint64_t lookUpLimit = 16;
constexpr timeval socketTimeLimit{30, 0};
constexpr auto killDelay = std::chrono::seconds(1);
constexpr auto stopWaitLimit = std::chrono::seconds(5);

// Asks each process to terminate and kills whichever is still running a
// second later, without waiting for that. The copies share each child's
// process descriptor, so the late SIGKILL reaches that child or nobody,
// never a process that reused its pid.
void endProcesses(std::vector<ProcessHandle> processes) {
    for (const ProcessHandle& process : processes) {
        process.terminate();
    }
    if (processes.empty()) {
        return;
    }
    std::thread([processes = std::move(processes)] {
        std::this_thread::sleep_for(killDelay);
        for (const ProcessHandle& process : processes) {
            process.signal(SIGKILL);
        }
    }).detach();
}

void wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace

std::shared_ptr<WorkspaceGateway> WorkspaceGateway::create(ConnectionProfile profile,
                                                           std::string identity, Tunnel tunnel) {
    return std::make_shared<WorkspaceGateway>(Private{}, std::move(profile), std::move(identity),
                                              std::move(tunnel));
}

WorkspaceGateway::WorkspaceGateway(Private, ConnectionProfile profile, std::string identity,
                                   Tunnel tunnel)
    : profile_(std::move(profile)), identity_(std::move(identity)), token_(newGatewayToken()),
      tunnel_(std::move(tunnel)) {
    profile_.validate();
}

WorkspaceGateway::~WorkspaceGateway() {
    stop();
    if (acceptThread_.joinable()) {
        // The accept loop holds the gateway while it runs, so the last
        // reference may well go on its own thread.
        if (acceptThread_.get_id() == std::this_thread::get_id()) {
            acceptThread_.detach();
        } else {
            acceptThread_.join();
        }
    }
    // A loop that never ran (the gateway went before its thread started)
    // leaves the listener to us.
    if (listener_ >= 0) {
        ::close(listener_);
    }
    wipe(identity_);
    wipe(token_);
}

void WorkspaceGateway::start() {
    // Held throughout, so a concurrent stop either comes first (and nothing
    // starts) or finds the listener to shut down.
    const std::lock_guard guard(lock_);
    if (stopped_ || acceptThread_.joinable()) {
        return;
    }
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        throw ClientError("Could not create the local workspace connection");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(socket.get(), generic, sizeof address) != 0 ||
        ::listen(socket.get(), backlog) != 0) {
        throw ClientError("Could not open a private workspace port on this Mac");
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), generic, &length) != 0 || length != sizeof address) {
        throw ClientError("Could not read the workspace port");
    }

    // Until the loop runs it holds the gateway only weakly, so a gateway
    // dropped right after start goes away and closes its listener.
    acceptThread_ = std::thread([weak = weak_from_this(), listener = socket.get()] {
        if (const auto self = weak.lock()) {
            self->acceptConnections(listener);
        }
    });
    listener_ = socket.release();
    port_ = ntohs(address.sin_port);
}

void WorkspaceGateway::acceptConnections(int listener) {
    for (;;) {
        {
            std::unique_lock guard(lock_);
            settled_.wait(guard, [this] { return stopped_ || arrivals_ - decided_ < lookUpLimit; });
            if (stopped_) {
                break;
            }
        }
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            // A browser that gave up while queued ends only its own connection.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        UniqueFd connection(accepted);
        std::uint64_t arrival = 0;
        {
            const std::lock_guard guard(lock_);
            if (stopped_) {
                break;
            }
            arrival = arrivals_++;
            workers_.enter();
        }
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &socketTimeLimit,
                     sizeof socketTimeLimit);
        ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &socketTimeLimit,
                     sizeof socketTimeLimit);
        const int socket = connection.release();
        try {
            std::thread([self = shared_from_this(), socket, arrival] {
                self->handle(socket, arrival);
            }).detach();
        } catch (const std::system_error&) {
            // Its turn is still taken, or every later connection would wait.
            admit(socket, arrival, false);
            workers_.leave();
        }
    }
    // stop only shuts the listener down: closing it here, after the last
    // accept, keeps its number from being reused under a running accept.
    const std::lock_guard guard(lock_);
    ::close(listener);
    listener_ = -1;
}

void WorkspaceGateway::handle(int socket, std::uint64_t arrival) {
    // Another account on this machine may have read the opener URL from a
    // command line; its connections get no reply at all. Looked up here
    // rather than in the accept loop, so that look-ups run side by side and
    // a slow one never holds up accepting the next connection.
    if (admit(socket, arrival, peerIsOwnUser(socket))) {
        serve(socket);
        const std::lock_guard guard(lock_);
        sockets_.erase(socket);
        ::close(socket);
    }
    workers_.leave();
}

bool WorkspaceGateway::admit(int socket, std::uint64_t arrival, bool ownUser) {
    // Decided in the order of arrival, whichever look-up ends first, so that
    // of seventeen connections of this user's the last is the one turned
    // away. Only this user's connections take one of the sixteen places.
    bool admitted = false;
    {
        std::unique_lock guard(lock_);
        settled_.wait(guard, [&] { return decided_ == arrival; });
        ++decided_;
        settled_.notify_all();
        if (ownUser && !stopped_ && sockets_.size() < connectionLimit) {
            sockets_.insert(socket);
            admitted = true;
        }
    }
    if (!admitted) {
        ::close(socket);
    }
    return admitted;
}

void WorkspaceGateway::serve(int socket) {
    try {
        const ByteReader read = [socket](char* buffer, std::size_t capacity) {
            return browser::receive(socket, buffer, capacity);
        };
        const RequestOutcome outcome = readRequest(read, address());
        if (const auto* answer = std::get_if<HttpResponse>(&outcome)) {
            browser::response(socket, *answer);
        } else {
            browser::response(socket, tunnel(std::get<ForwardedRequest>(outcome)));
        }
    } catch (const std::exception& error) {
        try {
            browser::response(socket, errorPage(error.what()));
        } catch (const std::exception&) {
            // The browser is gone; there is no one left to tell.
        }
    }
}

HttpResponse WorkspaceGateway::tunnel(const ForwardedRequest& forwarded) {
    const std::string line = web::envelope(forwarded.request, forwarded.body);
    const SSHConnection connection(profile_, identity_);
    std::vector<std::string> arguments = connection.arguments();
    arguments.emplace_back("quendra-web");
    const std::string request = newUuid();

    CommandOptions options;
    options.input = line;
    options.timeout = tunnel_.timeLimit;
    options.onStart = [this, &request](const ProcessHandle& process) {
        bool wasStopped = false;
        {
            const std::lock_guard guard(lock_);
            children_[request] = process;
            wasStopped = stopped_;
        }
        // stop ran before this process was recorded, so it could not end it;
        // it gets the same SIGTERM and late SIGKILL as the others.
        if (wasStopped) {
            endProcesses({process});
        }
    };
    options.onFinish = [this, &request] {
        const std::lock_guard guard(lock_);
        children_.erase(request);
    };
    CommandResult result;
    try {
        result = command(tunnel_.program, arguments, std::move(options));
    } catch (const std::filesystem::filesystem_error& error) {
        // More output than the runner reads back cannot be a reply we take.
        if (error.code() == std::errc::file_too_large) {
            throw ClientError(web::cannotOpenWorkspace);
        }
        throw;
    }
    return web::reply(result.code, result.output);
}

void WorkspaceGateway::stop() {
    std::vector<ProcessHandle> processes;
    {
        const std::lock_guard guard(lock_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
        settled_.notify_all();
        if (listener_ >= 0) {
            ::shutdown(listener_, SHUT_RDWR);
        }
        for (const int socket : sockets_) {
            ::shutdown(socket, SHUT_RDWR);
        }
        for (const auto& [request, process] : children_) {
            processes.push_back(process);
        }
    }
    endProcesses(std::move(processes));
}

void WorkspaceGateway::stopAndWait() {
    stop();
    workers_.waitFor(stopWaitLimit);
}

} // namespace quendra
