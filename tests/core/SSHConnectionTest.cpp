#include "core/SSHConnection.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/UniqueFd.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

using test::modeOf;
using test::TemporaryFolder;

const std::string key =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----";

// A temporary folder of the test's own, which nothing may be left in.
class SSHConnectionTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(tmp_.path())) << "something was left behind";
    }

    TemporaryFolder tmp_;
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

ConnectionProfile profileFor(std::string host, std::int64_t port) {
    ConnectionProfile profile = samples::profile();
    profile.host = std::move(host);
    profile.port = port;
    return profile;
}

// The known-hosts path inside its quoted option value (the path has no
// quote or backslash that would need unescaping).
std::string knownHostsPath(const SSHConnection& connection) {
    const std::string& option = connection.arguments()[16];
    const std::string prefix = "UserKnownHostsFile=\"";
    EXPECT_TRUE(option.starts_with(prefix) && option.ends_with("\"")) << option;
    return option.substr(prefix.size(), option.size() - prefix.size() - 1);
}

TEST_F(SSHConnectionTest, ArgumentsUseOnlyTheConnectionsOwnFiles) {
    const SSHConnection connection(profileFor("studio.example.net", 2222), key);
    const auto& arguments = connection.arguments();
    ASSERT_EQ(arguments.size(), 32U);
    const std::vector<std::string> expected = {
        "-T",
        "-F",
        "/dev/null",
        "-p",
        "2222",
        "-i",
        arguments[6],
        "-o",
        "IdentityAgent=none",
        "-o",
        "IdentitiesOnly=yes",
        "-o",
        "BatchMode=yes",
        "-o",
        "StrictHostKeyChecking=yes",
        "-o",
        "UserKnownHostsFile=\"" + knownHostsPath(connection) + "\"",
        "-o",
        "GlobalKnownHostsFile=/dev/null",
        "-o",
        "UpdateHostKeys=no",
        "-o",
        "ControlMaster=no",
        "-o",
        "ControlPath=none",
        "-o",
        "ConnectTimeout=10",
        "-o",
        "ServerAliveInterval=30",
        "-o",
        "ServerAliveCountMax=3",
        "robin@studio.example.net",
    };
    EXPECT_EQ(arguments, expected);
    // Both files are descriptors of this process, which ssh opens by their
    // /proc entries.
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    EXPECT_TRUE(arguments[6].starts_with(own)) << arguments[6];
    EXPECT_TRUE(knownHostsPath(connection).starts_with(own)) << knownHostsPath(connection);
}

TEST_F(SSHConnectionTest, FilesHoldTheKeyAsGivenAndThePinnedHostKeyInBothForms) {
    fs::path identity;
    fs::path knownHosts;
    {
        const SSHConnection connection(profileFor("fe80::1", 2222), key);
        identity = connection.arguments()[6];
        knownHosts = knownHostsPath(connection);
        EXPECT_EQ(readFile(identity), key);
        EXPECT_EQ(modeOf(identity), 0600U);
        const std::string hostKey = samples::hostKey();
        EXPECT_EQ(readFile(knownHosts),
                  "[fe80::1]:2222 " + hostKey + "\nfe80::1 " + hostKey + "\n");
        EXPECT_EQ(connection.arguments().back(), "robin@fe80::1");
    }
    EXPECT_FALSE(fs::exists(identity));
    EXPECT_FALSE(fs::exists(knownHosts));
}

// Neither file is ever written to a folder, so however the program ends, no
// copy of the key is left behind; the temporary folder plays no part.
TEST_F(SSHConnectionTest, NothingOfTheConnectionIsWrittenToAFolder) {
    const fs::path file = tmp_.path() / "file";
    privateWrite("x", file);
    const fs::path expanded = tmp_.path() / "${HOME}";
    fs::create_directory(expanded);
    for (const fs::path& temporary : {tmp_.path(), file, expanded}) {
        const ScopedEnv tmpdir("TMPDIR", temporary.c_str());
        const SSHConnection connection(samples::profile(), key);
        EXPECT_EQ(test::filesHolding(tmp_.path(), "PRIVATE KEY"), std::vector<fs::path>{})
            << temporary;
        EXPECT_EQ(readFile(connection.arguments()[6]), key) << temporary;
    }
    fs::remove(file);
    fs::remove(expanded);
}

// Nobody can change the files while ssh may read them, no child inherits
// their descriptors, and the key is wiped, not just let go.
TEST_F(SSHConnectionTest, FilesAreSealedPrivateToUsAndWipedWhenTheConnectionGoes) {
    std::optional<SSHConnection> connection(std::in_place, samples::profile(), key);
    const fs::path identity = connection->arguments()[6];
    for (const fs::path& file : {identity, fs::path(knownHostsPath(*connection))}) {
        const UniqueFd writer(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(writer) << file;
        EXPECT_EQ(::write(writer.get(), "x", 1), -1) << file;
        EXPECT_EQ(errno, EPERM) << file;
        const int descriptor = std::stoi(file.filename().string());
        EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0) << file;
    }

    // A reader of its own sees what happens to the contents.
    const UniqueFd reader(::open(identity.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    connection.reset();
    std::string after(key.size(), 'x');
    ASSERT_EQ(::pread(reader.get(), after.data(), after.size(), 0),
              static_cast<ssize_t>(key.size()));
    EXPECT_EQ(after, std::string(key.size(), '\0'));
}

TEST_F(SSHConnectionTest, InvalidProfileIsRefusedBeforeAnythingIsWritten) {
    ConnectionProfile badHost = profileFor("-oProxyCommand=x", 22);
    ConnectionProfile badKey = profileFor("studio.example.net", 22);
    badKey.hostKey += " comment";
    const struct {
        const ConnectionProfile& profile;
        const char* message;
    } cases[] = {{badHost, "Invalid Quendra connection profile"},
                 {badKey, "Invalid server identity in profile"}};
    for (const auto& c : cases) {
        try {
            SSHConnection connection(c.profile, key);
            ADD_FAILURE() << "accepted";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// What ssh itself makes of the arguments (-G prints the configuration it
// would use, without connecting).
std::map<std::string, std::string> sshConfiguration(const SSHConnection& connection) {
    std::vector<std::string> arguments{"-G"};
    arguments.insert(arguments.end(), connection.arguments().begin(), connection.arguments().end());
    const CommandResult result = command(sshProgram, arguments, {.timeout = 300});
    EXPECT_EQ(result.code, 0) << result.error;
    std::map<std::string, std::string> options;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        options.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return options;
}

TEST_F(SSHConnectionTest, SshReadsBothPathsBackWhateverTheTemporaryFolder) {
    for (const char* name : {"with space", "double\"quote", "back\\slash", "single'quote",
                             "per%cent", "all \"of\\ them' 100%d"}) {
        const fs::path odd = tmp_.path() / name;
        fs::create_directory(odd);
        {
            ScopedEnv tmpdir("TMPDIR", odd.c_str());
            const SSHConnection connection(samples::profile(), key);
            const auto options = sshConfiguration(connection);
            EXPECT_EQ(options.at("userknownhostsfile"), knownHostsPath(connection)) << name;
            EXPECT_EQ(options.at("identityfile"), connection.arguments()[6]) << name;
            EXPECT_EQ(options.at("port"), "22");
            EXPECT_EQ(options.at("user"), "robin");
            EXPECT_EQ(options.at("hostname"), "studio.example.net");
        }
        fs::remove(odd);
    }
}

} // namespace
} // namespace quendra
