#include "core/SSHConnection.h"

#include "core/ClientError.h"
#include "core/Command.h"
#include "core/PrivateFiles.h"
#include "core/ReadFile.h"
#include "core/Uuid.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace quendra {
namespace {

using test::modeOf;
using test::TemporaryFolder;

const std::string key =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----";

// The connection's folder goes into a temporary folder of the test's own.
class SSHConnectionTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(tmp_.path())) << "a connection folder was left behind";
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

TEST_F(SSHConnectionTest, ArgumentsUseOnlyTheConnectionsOwnFiles) {
    const SSHConnection connection(profileFor("studio.example.net", 2222), key);
    const fs::path folder = connection.directory();
    const std::vector<std::string> expected = {
        "-T",
        "-F",
        "/dev/null",
        "-p",
        "2222",
        "-i",
        (folder / "identity").string(),
        "-o",
        "IdentityAgent=none",
        "-o",
        "IdentitiesOnly=yes",
        "-o",
        "BatchMode=yes",
        "-o",
        "StrictHostKeyChecking=yes",
        "-o",
        "UserKnownHostsFile=\"" + (folder / "known_hosts").string() + "\"",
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
    EXPECT_EQ(connection.arguments(), expected);
}

TEST_F(SSHConnectionTest, FolderHoldsTheKeyAsGivenAndThePinnedHostKeyInBothForms) {
    fs::path folder;
    {
        const SSHConnection connection(profileFor("fe80::1", 2222), key);
        folder = connection.directory();
        EXPECT_EQ(folder.parent_path(), tmp_.path());
        const std::string name = folder.filename().string();
        ASSERT_EQ(name.rfind("quendra-", 0), 0U) << name;
        EXPECT_TRUE(isCanonicalUuid(name.substr(8))) << name;
        EXPECT_EQ(name, asciiUpper(name).replace(0, 8, "quendra-")) << name;
        EXPECT_EQ(modeOf(folder), 0700U);

        EXPECT_EQ(readFile(folder / "identity"), key);
        EXPECT_EQ(modeOf(folder / "identity"), 0600U);
        const std::string hostKey = samples::hostKey();
        EXPECT_EQ(readFile(folder / "known_hosts"),
                  "[fe80::1]:2222 " + hostKey + "\nfe80::1 " + hostKey + "\n");
        EXPECT_EQ(modeOf(folder / "known_hosts"), 0600U);
        EXPECT_EQ(connection.arguments().back(), "robin@fe80::1");
    }
    EXPECT_FALSE(fs::exists(folder));
}

// Neither key is ever written to a folder, so however the program ends,
// no copy of them is left behind.
TEST_F(SSHConnectionTest, NothingOfTheConnectionIsWrittenToAFolder) {
    const SSHConnection connection(samples::profile(), key);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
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

TEST_F(SSHConnectionTest, UnusableTemporaryFolderIsAPlatformError) {
    const fs::path file = tmp_.path() / "file";
    privateWrite("x", file);
    {
        ScopedEnv blocked("TMPDIR", file.c_str());
        EXPECT_THROW(SSHConnection(samples::profile(), key), fs::filesystem_error);
    }
    fs::remove(file);
}

// ssh would expand "${...}" in the file paths and there is no escape for it.
TEST_F(SSHConnectionTest, TemporaryFolderThatSshWouldExpandIsRefused) {
    const fs::path odd = tmp_.path() / "${HOME}";
    fs::create_directory(odd);
    {
        ScopedEnv tmpdir("TMPDIR", odd.c_str());
        try {
            SSHConnection connection(samples::profile(), key);
            ADD_FAILURE() << "accepted";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message(), "The temporary folder cannot be used for SSH because its "
                                       "path contains \"${\": " +
                                           odd.string());
        }
        EXPECT_TRUE(fs::is_empty(odd));
    }
    fs::remove(odd);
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

TEST_F(SSHConnectionTest, PathsWithSpacesQuotesAndPercentReachSshUnchanged) {
    for (const char* name : {"with space", "double\"quote", "back\\slash", "single'quote",
                             "per%cent", "all \"of\\ them' 100%d"}) {
        const fs::path odd = tmp_.path() / name;
        fs::create_directory(odd);
        {
            ScopedEnv tmpdir("TMPDIR", odd.c_str());
            const SSHConnection connection(samples::profile(), key);
            const auto options = sshConfiguration(connection);
            EXPECT_EQ(options.at("userknownhostsfile"),
                      (connection.directory() / "known_hosts").string())
                << name;
            EXPECT_EQ(options.at("port"), "22");
            EXPECT_EQ(options.at("user"), "robin");
            EXPECT_EQ(options.at("hostname"), "studio.example.net");
            // ssh tests an -i file before it expands "%", so such a path
            // goes as IdentityFile (the key's use is shown by the server
            // tests); -G prints identity files unexpanded.
            const bool percent = std::string(name).find('%') != std::string::npos;
            EXPECT_EQ(connection.arguments().size(), 32U);
            EXPECT_EQ(connection.arguments()[5], percent ? "-o" : "-i");
            if (!percent) {
                EXPECT_EQ(options.at("identityfile"),
                          (connection.directory() / "identity").string());
            }
        }
        fs::remove(odd);
    }
}

} // namespace
} // namespace quendra
