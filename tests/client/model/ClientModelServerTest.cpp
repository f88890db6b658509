// The client model against real parts: every test runs under
// tests/support/with-keyring and tests/support/with-sshd, with a download
// made by the server side's `create`, the server side's enrollment and MCP
// service behind the test sshd, the system's ssh and ssh-keygen, and the
// real bridge in the app's resources.
#include "ModelTestSupport.h"
#include "client/model/ClientQuitHandler.h"
#include "core/KeyStore.h"
#include "core/Paths.h"

#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quendra::client {
namespace {

using namespace test;

// The status line and headers of an opener request made with curl.
struct OpenerAnswer {
    // curl's exit code: 0 once an HTTP answer came back, 7 when nothing accepted the connection on
    // the port; -1 stays only if no result was stored.
    int curlStatus = -1;
    // The status line and headers as curl dumps them with -D -, CRLF line ends included, which is
    // why the checks search for "\r\n".
    std::string head;
};

// Runs curl silently with the headers sent to standard output and the body discarded, so the
// redirect and cookie can be checked without following them; the 20-second cap keeps a stuck
// gateway from hanging the test.
OpenerAnswer askOpener(const QString& url) {
    const CommandResult result = command("/usr/bin/curl", {"-s", "-D", "-", "-o", "/dev/null",
                                                           "--max-time", "20", url.toStdString()});
    return {result.code, result.output};
}

// The gateway's stand-in ssh processes still running: children of ours.
std::size_t standIns() {
    std::size_t count = 0;
    for (const pid_t pid : quendra::test::childrenOf(::getpid())) {
        const std::string line = quendra::test::processFile(std::to_string(pid), "cmdline");
        // The bool adds as 0 or 1, so a child is counted only when both checks hold.
        count += line.find("/bin/sleep") != std::string::npos &&
                 quendra::test::processFile(std::to_string(pid), "stat").find(") Z ") ==
                     std::string::npos;
    }
    return count;
}

class ClientModelServerTest : public ::testing::Test {
protected:
    // Runs after every test body, even one that stopped at a failed ASSERT, so any file left in
    // the account's temporary folder or any child process still alive is reported against that
    // test.
    void TearDown() override {
        EXPECT_EQ(client_.account().leftovers(), std::vector<std::string>{})
            << "left in the temporary folder";
        EXPECT_EQ(quendra::test::childrenOf(::getpid()), std::vector<pid_t>{}) << "left running";
    }

    // A started model with a download loaded, connected and verified.
    std::unique_ptr<ClientModel> connected(const std::string& label = "Studio") {
        // The EXPECTs below fail without aborting, so the model is still returned to the caller;
        // the printed error text, if there is one, tells why the connect did not verify.
        auto model = client_.started();
        model->load(QString::fromStdString(client_.download(label).string()));
        model->connectNow();
        EXPECT_TRUE(waitUntil([&] { return !model->busy(); }));
        EXPECT_TRUE(model->verified()) << model->error().value_or(QString()).toStdString();
        return model;
    }

    ClientHarness client_;
};

TEST_F(ClientModelServerTest, ImportConnectAndSetUpAgents) {
    auto model = client_.started();
    const fs::path file = client_.download("Studio");
    // Counts busyChanged emissions to show that configureAgent before a verified connect starts no
    // background work at all.
    QSignalSpy busy(model.get(), &ClientModel::busyChanged);

    model->load(QString::fromStdString(file.string()));
    ASSERT_EQ(model->profiles().size(), 1U);
    const ConnectionProfile imported = model->profiles().front();
    EXPECT_EQ(model->selected().toStdString(), imported.id);
    EXPECT_EQ(model->message().toStdString(), "Ready to connect to " + imported.endpoint() + ".");
    // Importing stores only a bootstrap key under the profile's id; after the connect only the
    // identity key under that id remains.
    EXPECT_EQ(quendra::test::TestClient::keyAccounts(),
              std::vector<std::string>{"bootstrap." + imported.id});

    model->configureAgent();
    EXPECT_EQ(busy.count(), 0) << "nothing to configure before a verified connect";

    model->connectNow();
    // busy is already true when connectNow returns, so the connect runs in the background and the
    // test must wait for it.
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    ASSERT_EQ(model->error(), std::nullopt) << model->error()->toStdString();
    // The expected tool count is taken from the server payload as installed for this account, so
    // the message check does not rest on a fixed number.
    const int tools = quendra::test::substituteToolCount(
        quendra::test::sourceDirectory / "serverside/payload", client_.account().serverData());
    EXPECT_EQ(model->message(), QStringLiteral("Connected securely. Quendra offers %1 MCP tools. "
                                               "Choose your agent below.")
                                    .arg(tools));
    EXPECT_TRUE(model->verified());
    EXPECT_EQ(model->profile()->enrolled, true) << "profiles are read again after the connect";
    EXPECT_EQ(quendra::test::TestClient::keyAccounts(),
              std::vector<std::string>{"identity." + imported.id});

    model->configureAgent();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    ASSERT_EQ(model->error(), std::nullopt) << model->error()->toStdString();
    // With the default agent the set-up writes a block marked with the profile id and naming the
    // bridge path into the agent's config in the home folder, and puts nothing on the clipboard.
    const std::string codex = readFile(homeDirectory() / ".codex/config.toml");
    EXPECT_NE(codex.find("# BEGIN Quendra " + imported.id), std::string::npos) << codex;
    EXPECT_NE(codex.find(client_.store().bridge().string()), std::string::npos) << codex;
    EXPECT_FALSE(model->message().isEmpty());
    EXPECT_TRUE(client_.desktop().copied.isEmpty());

    // The other agent gets no config write: its MCP JSON goes to the clipboard, where it must
    // parse and name the --profile flag, the profile id and the bridge path.
    model->setAgent(Agent::other);
    model->configureAgent();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    EXPECT_EQ(model->message(),
              QStringLiteral("MCP JSON copied. Paste it into your agent's MCP server settings. The "
                             "connection helper runs automatically when the agent needs it."));
    ASSERT_EQ(client_.desktop().copied.size(), 1);
    const json::Value snippet = json::parse(client_.desktop().copied.front().toStdString());
    const std::string written = snippet.dump();
    EXPECT_NE(written.find("--profile"), std::string::npos) << written;
    EXPECT_NE(written.find(imported.id), std::string::npos) << written;
    EXPECT_NE(written.find(client_.store().bridge().string()), std::string::npos) << written;
}

TEST_F(ClientModelServerTest, WorkspaceGatewayIsReusedUntilTheSelectionMoves) {
    auto model = connected();
    const std::string id = model->selected().toStdString();
    int shown = 0;
    // Counts how often the model brings the setup window forward, which only the failed browser
    // launch below should do.
    model->setShowSetup([&shown] { ++shown; });

    // The first opening starts a gateway on the loopback address, hands the browser an opener URL
    // under /_quendra_open/ and hides the window.
    model->openWorkspace();
    ASSERT_EQ(model->error(), std::nullopt) << model->error()->toStdString();
    ASSERT_EQ(client_.desktop().opened.size(), 1);
    const QString opener = client_.desktop().opened.front();
    EXPECT_TRUE(opener.startsWith(QStringLiteral("http://127.0.0.1:"))) << opener.toStdString();
    EXPECT_NE(opener.indexOf(QStringLiteral("/_quendra_open/")), -1);
    EXPECT_EQ(client_.desktop().hidden, 1);

    // The second opening reads no key: with the key gone it still works.
    KeyStore::remove("identity." + id);
    model->openWorkspace();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(client_.desktop().opened, QStringList({opener, opener}));
    EXPECT_EQ(client_.desktop().hidden, 2);
    // The opener keeps answering, not just once: each of the two requests gets a 303 to /graph and
    // a QuendraClient_ cookie.
    for (int request = 0; request < 2; ++request) {
        const OpenerAnswer answer = askOpener(opener);
        EXPECT_EQ(answer.curlStatus, 0) << request;
        EXPECT_EQ(answer.head.rfind("HTTP/1.1 303 Quendra\r\n", 0), 0U) << answer.head;
        EXPECT_NE(answer.head.find("Location: /graph\r\n"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("Set-Cookie: QuendraClient_"), std::string::npos) << answer.head;
    }

    // A browser that cannot be started: the window comes forward, the
    // gateway stays.
    client_.desktop().browserOpens = false;
    // Opening fails here, yet the window is not hidden again, which is why hidden stays at 2.
    model->openWorkspace();
    EXPECT_EQ(model->error(), QStringLiteral("Could not open the default web browser"));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(client_.desktop().hidden, 2);
    EXPECT_EQ(askOpener(opener).curlStatus, 0);
    client_.desktop().browserOpens = true;
    // With the browser working again the very same opener URL comes back, so the gateway outlived
    // the failure.
    model->openWorkspace();
    EXPECT_EQ(client_.desktop().opened.back(), opener);

    // Choosing the same connection again keeps the gateway; another one
    // stops it.
    model->setSelected(QString::fromStdString(id));
    // selectionChanged on the unchanged id keeps the gateway; the opener still answers.
    model->selectionChanged();
    EXPECT_EQ(askOpener(opener).curlStatus, 0);
    // Loading another download selects its new profile and stops the gateway: the port refuses
    // curl and the model holds no workspace to hand out.
    model->load(QString::fromStdString(client_.download("Annex").string()));
    EXPECT_NE(model->selected().toStdString(), id);
    EXPECT_EQ(askOpener(opener).curlStatus, 7) << "connection refused";
    EXPECT_EQ(model->stopWorkspace(), nullptr);
}

TEST_F(ClientModelServerTest, QuitWaitsForTheGatewayThenEnds) {
    // A handler with no model has nothing to wait for, so it answers now.
    ClientQuitHandler withoutModel;
    EXPECT_EQ(withoutModel.shouldTerminate(), ClientQuitHandler::Answer::now);

    // Requests reach a stand-in for ssh that ignores the termination
    // request, so the quit has a handler to wait for.
    const fs::path standIn = client_.scratch("stubborn-ssh");
    // The script ignores SIGTERM and then replaces itself with a long sleep, so only a kill ends
    // it; owner_all makes it executable.
    std::ofstream(standIn) << "#!/bin/sh\ntrap '' TERM\nexec /bin/sleep 300\n";
    fs::permissions(standIn, fs::perms::owner_all);
    ClientWork work = testWork();
    work.tunnel.program = standIn;

    auto model = client_.started(work);
    model->load(QString::fromStdString(client_.download("Studio").string()));
    model->connectNow();
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    ASSERT_TRUE(model->verified());

    ClientQuitHandler quit;
    quit.setModel(model.get());
    // Before openWorkspace there is no gateway, so quit may go ahead at once even though the
    // connection is verified.
    EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::now) << "no gateway yet";

    model->openWorkspace();
    ASSERT_EQ(client_.desktop().opened.size(), 1);
    const QString opener = client_.desktop().opened.front();
    const std::string origin =
        opener.left(opener.indexOf(QStringLiteral("/_quendra_open/"))).toStdString();
    const std::string cookie = askOpener(opener).head;
    // 12 is the length of "Set-Cookie: "; the pair runs up to the first ';', giving the name=value
    // that curl sends back with -b.
    const auto start = cookie.find("Set-Cookie: ") + 12;
    const std::string cookiePair = cookie.substr(start, cookie.find(';', start) - start);

    // A page request in flight: its "ssh" runs until it is killed.
    const fs::path page = client_.scratch("page");
    Process browser = Process::spawn(
        "/usr/bin/curl", {"-s", "-o", page.string(), "-b", cookiePair, origin + "/graph"});
    ASSERT_TRUE(waitUntil([] { return standIns() > 0; }));

    QSignalSpy allowed(&quit, &ClientQuitHandler::terminationAllowed);
    const auto asked = Clock::now();
    // With a tunnel process alive the handler defers; asking again still answers later, and
    // allowed must reach exactly 1, so the second ask starts no second stop.
    EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::later);
    EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::later) << "asked twice";
    EXPECT_EQ(model->stopWorkspace(), nullptr) << "taken out of the model";
    ASSERT_TRUE(waitUntil([&] { return allowed.count() > 0; }));
    // Long before the stand-in would have ended on its own.
    EXPECT_LT(Clock::now() - asked, 120s);
    EXPECT_EQ(allowed.count(), 1);
    EXPECT_EQ(standIns(), 0U) << "the stand-in was killed before the app may end";
    // Reaps the curl child so TearDown finds no process left.
    browser.wait();
    EXPECT_EQ(quit.shouldTerminate(), ClientQuitHandler::Answer::now) << "nothing left to stop";
}

} // namespace
} // namespace quendra::client
