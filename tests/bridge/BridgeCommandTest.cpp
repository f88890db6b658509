// The bridge's command line and the refusals that come before any key store
// read or connection: the built program, run without a session bus, so a
// key store read would fail with a text of its own.
#include "core/ClientStore.h"
#include "core/Command.h"
#include "core/PrivateFiles.h"
#include "core/Uuid.h"
#include "tests/core/ProfileSamples.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

const fs::path bridge = QUENDRA_BRIDGE;
const std::string usageLine = "Quendra: Usage: QuendraBridge --profile <connection ID>\n";

class BridgeCommandTest : public ::testing::Test {
protected:
    static CommandResult run(const std::vector<std::string>& arguments) {
        return command(bridge, arguments, {.timeout = 300});
    }

    void TearDown() override { EXPECT_TRUE(fs::is_empty(tmp_.path())) << "left in TMPDIR"; }

    test::TemporaryFolder home_;
    test::TemporaryFolder tmp_;
    ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ClientStore store_{home_.path() / "Library/Application Support/Quendra Client"};
    // Set last: the program runner's own work folders come and go in it too.
    ScopedEnv tmpEnv_{"TMPDIR", tmp_.path().c_str()};
};

TEST_F(BridgeCommandTest, EveryOtherFormIsAUsageError) {
    const std::string id = samples::profile().id;
    const std::vector<std::vector<std::string>> forms{
        {},
        {"--profile"},
        {id},
        {"--profile", id, id},
        {"--profile", id, "--revoke"},
        {"--profile", "--revoke", id},
        {"--revoke", "--profile"},
        {"--revoke", id},
        {"--revoke", "--profile", id, id},
        {"--revoke", "--revoke", "--profile", id},
        {"--Profile", id},
        {"-profile", id},
        {"--profile=" + id},
        {"--REVOKE", "--profile", id},
        {"", "--profile", id},
    };
    for (const auto& form : forms) {
        const CommandResult result = run(form);
        std::string shown;
        for (const auto& argument : form) {
            shown += "[" + argument + "]";
        }
        EXPECT_EQ(result.code, 1) << shown;
        EXPECT_EQ(result.output, "") << shown;
        EXPECT_EQ(result.error, usageLine) << shown;
    }
}

TEST_F(BridgeCommandTest, RefusalsBeforeTheKeyStore) {
    const ConnectionProfile notEnrolled = samples::profile(asciiLower(newUuid()));
    store_.save(notEnrolled);
    const std::string upper = asciiUpper(notEnrolled.id);
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases{
        {{"--profile", upper}, "Invalid profile ID"},
        {{"--revoke", "--profile", upper}, "Invalid profile ID"},
        {{"--profile", ""}, "Invalid profile ID"},
        {{"--profile", "../" + notEnrolled.id}, "Invalid profile ID"},
        // No key store was asked: without a bus it would have said so.
        {{"--profile", notEnrolled.id}, "Open Quendra Client and connect this profile first"},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(c.arguments);
        EXPECT_EQ(result.code, 1) << c.says;
        EXPECT_EQ(result.output, "") << c.says;
        EXPECT_EQ(result.error, "Quendra: " + c.says + "\n");
    }
}

// Told as a person reads it: what could not be done, the path and the
// system's reason, never a library's prefix or brackets.
TEST_F(BridgeCommandTest, AProfileThatCannotBeReadIsReportedOnOneLine) {
    const std::string missing = asciiLower(newUuid());
    const std::string folder = asciiLower(newUuid());
    const std::string garbled = asciiLower(newUuid());
    fs::create_directories(store_.profileURL(folder));
    privateWrite("{\"version\": 1,", store_.profileURL(garbled));
    struct Case {
        std::string id;
        std::string says; // the whole line after "Quendra: ", or its start
    };
    const std::vector<Case> cases{
        {missing,
         "Could not read " + store_.profileURL(missing).string() + ": No such file or directory\n"},
        {folder, "Could not read " + store_.profileURL(folder).string() + ": Is a directory\n"},
        // The parser's own account follows, in its words.
        {garbled, "The data couldn't be read because it isn't in the correct format. (parse error "
                  "at line 1, column 15: "},
    };
    for (const auto& c : cases) {
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"--profile", c.id}, {"--revoke", "--profile", c.id}}) {
            const CommandResult result = run(arguments);
            EXPECT_EQ(result.code, 1);
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(result.error.rfind("Quendra: " + c.says, 0), 0U) << result.error;
            EXPECT_EQ(result.error.find('['), std::string::npos) << result.error;
            EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1)
                << result.error;
        }
    }
}

} // namespace
} // namespace quendra
