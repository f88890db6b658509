// The gateway against the real server side: the test sshd's forced command
// is the server's SSH gate, whose `quendra-web` reaches the real Workspace.
// Run through tests/support/with-sshd and support/with-workspace.
#include "GatewayTestSupport.h"
#include "core/Command.h"
#include "core/Paths.h"
#include "core/ReadFile.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace quendra {
namespace {

using namespace test;

// Substring test used for the bodies and header blocks that curl returns.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class WorkspaceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh gateway, built from the connection profile and private key in the
        // files named by QUENDRA_TEST_PROFILE and QUENDRA_TEST_IDENTITY.
        gateway_ = WorkspaceGateway::create(
            ConnectionProfile::decode(readFile(requiredEnvironment("QUENDRA_TEST_PROFILE"))),
            readFile(requiredEnvironment("QUENDRA_TEST_IDENTITY")));
        gateway_->start();
        const std::string url = gateway_->openURL();
        // The token is the last path segment of the opener URL, so ".../_quendra_open/abc" gives
        // "<cookieName>=abc". Passing this to curl's -b lets a test skip the opener's redirect.
        cookie_ = gateway_->cookieName() + "=" + url.substr(url.rfind('/') + 1);
        folder_ = homeDirectory();
    }
    void TearDown() override {
        gateway_->stopAndWait();
        // Once stopAndWait returns, no ssh child may still exist and the temporary directory must
        // be empty.
        EXPECT_EQ(childProcesses(), 0U);
        EXPECT_EQ(entryCount(temporaryDirectory()), 0U);
    }

    CommandResult curl(std::vector<std::string> arguments) const {
        // The -s and -D options are put in front of the test's own arguments, so every call
        // rewrites the file "head" with the response headers. With -L, that file holds the headers
        // of every hop.
        arguments.insert(arguments.begin(), {"-s", "-D", (folder_ / "head").string()});
        return command("/usr/bin/curl", arguments);
    }
    std::string head() const { return readFile(folder_ / "head"); }

    std::shared_ptr<WorkspaceGateway> gateway_;
    std::string cookie_;
    std::filesystem::path folder_;
};

TEST_F(WorkspaceEndToEnd, OpenerLeadsToTheGraphPage) {
    // The same file is both the cookie jar to read and the one to write. The Set-Cookie from the
    // opener's 303 is therefore sent again on the redirected request for /graph.
    const std::string jar = (folder_ / "jar").string();
    const CommandResult page =
        curl({"-L", "-c", jar, "-b", jar, "-w", "\n%{url_effective}", gateway_->openURL()});
    ASSERT_EQ(page.code, 0) << page.error;
    EXPECT_TRUE(page.output.ends_with("\n" + gateway_->origin() + "/graph")) << page.output;
    // The body must contain the value of QUENDRA_TEST_MEMORY, which shows that the page came from
    // the Workspace.
    EXPECT_TRUE(contains(page.output, requiredEnvironment("QUENDRA_TEST_MEMORY"))) << page.output;

    // The opener's 303, then the Workspace's own answer with our framing.
    const std::string headers = head();
    EXPECT_TRUE(contains(headers, "HTTP/1.1 303 Quendra\r\n")) << headers;
    EXPECT_TRUE(contains(headers, "HTTP/1.1 200 Quendra\r\nConnection: close\r\nContent-Length: "))
        << headers;
    EXPECT_TRUE(contains(headers, "Content-Type: text/html; charset=utf-8\r\n")) << headers;
    EXPECT_TRUE(contains(headers, "Content-Security-Policy: ")) << headers;
    EXPECT_TRUE(contains(headers, "Cache-Control: no-store\r\n")) << headers;
    EXPECT_FALSE(contains(headers, "Transfer-Encoding")) << headers;
}

TEST_F(WorkspaceEndToEnd, FormPostWithItsOriginReachesTheWorkspace) {
    const CommandResult answer =
        curl({"-b", cookie_, "-H", "Origin: " + gateway_->origin(), "--data-urlencode",
              "q=lighthouse", "-w", "\n%{http_code}", gateway_->origin() + "/ask"});
    ASSERT_EQ(answer.code, 0) << answer.error;
    EXPECT_TRUE(answer.output.ends_with("\n200")) << answer.output;
    EXPECT_TRUE(contains(answer.output, requiredEnvironment("QUENDRA_TEST_MEMORY")))
        << answer.output;

    // The same form from another origin never leaves this machine.
    const CommandResult foreign =
        curl({"-b", cookie_, "-H", "Origin: http://localhost:" + std::to_string(gateway_->port()),
              "--data-urlencode", "q=lighthouse", gateway_->origin() + "/ask"});
    EXPECT_EQ(foreign.output, refusalText);
}

TEST_F(WorkspaceEndToEnd, WorkspaceStatusPassesThrough) {
    // The body goes to /dev/null, so the output is only the three-digit status.
    const CommandResult missing = curl({"-b", cookie_, "-o", "/dev/null", "-w", "%{http_code}",
                                        gateway_->origin() + "/no-such-page"});
    EXPECT_EQ(missing.output, "404");
    EXPECT_TRUE(head().starts_with("HTTP/1.1 404 Quendra\r\n")) << head();
}

} // namespace
} // namespace quendra
