/*
 * Tests how the gateway finds the users that own the other end of a loopback TCP connection.
 * tcpSocketOwners is checked against hand-written tables in the /proc/net/tcp and tcp6 layout.
 * peerOwnersByDiagnostics, peerOwnersByTables and peerIsOwnUser are checked on real connections
 * made through a Listener, either from this process or from a forked child that has switched user.
 * The table-based answer may repeat a uid, so distinct() sorts and removes repeats before
 * comparing.
 */
#include "client/gateway/LoopbackPeer.h"

#include "core/UniqueFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quendra {
namespace {

// The hex of these values matches the table text below: 0100007F is the loopback address, and 1F90
// and A000 are the two ports.
const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
const TcpEndpoint clientEnd = TcpEndpoint::fromIpv4(loopback, 0xA000);
const TcpEndpoint serverEnd = TcpEndpoint::fromIpv4(loopback, 0x1F90);

TEST(LoopbackPeer, FindsTheOwnersOfOneConnection) {
    // Only row 2 has the client end as local and the server end as remote, giving uid 1001; with
    // the ends swapped, only row 1 matches, giving 1000. Row 4 has another port, and rows 0, 3, 5
    // and 6 yield no owner.
    const std::string table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                              "retrnsmt   uid  timeout inode\n"
                              "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
                              "00000000  1000        0 11 1\n"
                              "   1: 0100007F:1F90 0100007F:A000 01 00000000:00000000 00:00000000 "
                              "00000000  1000        0 12 1\n"
                              "   2: 0100007F:A000 0100007F:1F90 01 00000000:00000000 00:00000000 "
                              "00000000  1001        0 13 1\n"
                              "   3: 0100007F:A000 0100007F:1F90 06 00000000:00000000 03:000008EA "
                              "00000000     0        0 0 3\n"
                              "   4: 0100007F:A001 0100007F:1F90 01 00000000:00000000 00:00000000 "
                              "00000000     7        0 14 1\n"
                              "   5: garbage\n"
                              "   6: 0100007F:A000 0100007F:1F90 01 x x x x 15";
    EXPECT_EQ(tcpSocketOwners(table, clientEnd, serverEnd), std::vector<uid_t>{1001});
    EXPECT_EQ(tcpSocketOwners(table, serverEnd, clientEnd), std::vector<uid_t>{1000});
    // No row has a remote port of 1, so no owner is found.
    EXPECT_TRUE(tcpSocketOwners(table, clientEnd, TcpEndpoint::fromIpv4(loopback, 1)).empty());

    // Row 0 holds the loopback address in IPv4-mapped form and matches the IPv4 endpoints; row 1's
    // address lacks the FFFF mapping marker, so uid 43 must not be reported.
    const std::string table6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 0000000000000000FFFF00000100007F:A000 0000000000000000FFFF00000100007F:1F90 01 "
        "00000000:00000000 00:00000000 00000000   42        0 20 1\n"
        "   1: 00000000000000000000000001000000:A000 00000000000000000000000001000000:1F90 01 "
        "00000000:00000000 00:00000000 00000000   43        0 21 1\n";
    EXPECT_EQ(tcpSocketOwners(table6, clientEnd, serverEnd), std::vector<uid_t>{42});
}

class Listener {
public:
    // Binding to port 0 picks a free loopback port, and getsockname stores it in address_ for the
    // later connects; a backlog of 4 lets connections wait until accept takes them.
    Listener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(socket_.get(), 4), 0);
        EXPECT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        address_ = address;
    }
    // Connects from this process (`client` keeps that end open), or from a
    // child running as `uid`, and returns the accepted end.
    UniqueFd connectAndAccept(UniqueFd& client, std::optional<uid_t> uid = std::nullopt) const {
        // The pipe lets the parent wait until the child has connected before it calls accept.
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        UniqueFd readEnd(ready[0]);
        UniqueFd writeEnd(ready[1]);
        pid_t child = -1;
        // Without a uid, the connection is made from this process; it waits in the backlog until
        // the accept below takes it.
        if (!uid) {
            client.reset(connectOnce());
            EXPECT_TRUE(client.valid());
        } else {
            child = ::fork();
            if (child == 0) {
                // setresuid changes real, effective and saved ids, which needs root; if it fails,
                // the child exits without writing, and the parent's read sees end of file and
                // fails its check.
                if (::setresuid(*uid, *uid, *uid) != 0) {
                    ::_exit(2);
                }
                const int fd = connectOnce();
                char byte = 0;
                // Keep the socket open until the parent has looked.
                (void)!::write(writeEnd.get(), "x", 1);
                (void)!::read(fd, &byte, 1);
                ::_exit(0);
            }
            // The parent closes its copy of the write end; otherwise a child that died before
            // writing would leave the read below blocked.
            writeEnd.reset();
            char byte = 0;
            EXPECT_EQ(::read(readEnd.get(), &byte, 1), 1);
        }
        UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (child > 0) {
            // Only the last forked child is remembered, so reapChild waits for that one alone.
            lastChild_ = child;
        }
        return accepted;
    }
    // Connects from an IPv6 socket of this process to the mapped address.
    UniqueFd connectDualStackAndAccept(UniqueFd& client) const {
        client.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = address_.sin_port;
        EXPECT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
        EXPECT_EQ(
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped), 0);
        return UniqueFd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    // It must be called after the connection is shut down; until then, the child stays blocked in
    // its read and waitpid would not return.
    void reapChild() const {
        if (lastChild_ > 0) {
            int status = 0;
            ::waitpid(lastChild_, &status, 0);
        }
    }

private:
    // Async-signal-safe, so a forked child may call it too.
    int connectOnce() const {
        // Uses only socket, connect and close, with no allocation or exceptions; returns -1 when
        // the connection fails.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    UniqueFd socket_;
    sockaddr_in address_{};
    // mutable so that the const connectAndAccept can record its child.
    mutable pid_t lastChild_ = -1;
};

// A socket table read while sockets come and go may list an entry twice.
std::vector<uid_t> distinct(std::vector<uid_t> owners) {
    // Sorting first puts equal uids side by side, so unique removes all repeats, not just
    // neighbouring ones.
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
}

TEST(LoopbackPeer, AcceptsOnlyOurOwnUser) {
    const Listener listener;
    const std::vector<uid_t> us{::geteuid()};
    UniqueFd client;
    const UniqueFd own = listener.connectAndAccept(client);
    EXPECT_TRUE(peerIsOwnUser(own.get()));
    // Both ways of asking agree.
    EXPECT_EQ(peerOwnersByDiagnostics(own.get()), us);
    EXPECT_EQ(distinct(peerOwnersByTables(own.get())), us);

    // The skip comes after the own-user checks, so runs without root still test that part.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root";
    }
    // The child connects as uid 65534, and all three ways of asking must report that uid and not
    // ours.
    const UniqueFd other = listener.connectAndAccept(client, 65534);
    EXPECT_FALSE(peerIsOwnUser(other.get()));
    const std::vector<uid_t> nobody{65534};
    EXPECT_EQ(peerOwnersByDiagnostics(other.get()), nobody);
    EXPECT_EQ(distinct(peerOwnersByTables(other.get())), nobody);
    ::shutdown(other.get(), SHUT_RDWR);
    // The shutdown just above makes the child's blocking read return, so it exits and waitpid does
    // not hang.
    listener.reapChild();
}

TEST(LoopbackPeer, DiagnosticsAnswerForEveryKindOfPeer) {
    const Listener listener;
    const std::vector<uid_t> us{::geteuid()};
    const std::vector<uid_t> nobodyLeft;
    // The same checks run for a plain IPv4 client and for an IPv6 socket connected through the
    // mapped address.
    for (const bool dualStack : {false, true}) {
        SCOPED_TRACE(dualStack ? "dual-stack IPv6 client" : "IPv4 client");
        UniqueFd client;
        const UniqueFd accepted = dualStack ? listener.connectDualStackAndAccept(client)
                                            : listener.connectAndAccept(client);
        EXPECT_EQ(peerOwnersByDiagnostics(accepted.get()), us);
        EXPECT_TRUE(peerIsOwnUser(accepted.get()));

        // A peer that has closed its end is an answer too (nobody is left),
        // not a reason to walk the socket tables.
        client.reset();
        EXPECT_EQ(peerOwnersByDiagnostics(accepted.get()), nobodyLeft);
        // An empty owner list never counts as our own user.
        EXPECT_FALSE(peerIsOwnUser(accepted.get()));
    }
}

} // namespace
} // namespace quendra
