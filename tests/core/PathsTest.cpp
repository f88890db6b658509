/*
 * Tests the path helpers with environment variables set per case through ScopedEnv. homeDirectory
 * takes HOME with trailing slashes removed but keeps a bare root, and falls back to the password
 * database entry when HOME is unset or empty. temporaryDirectory trims TMPDIR and falls back to
 * "/tmp". loginName ignores USER, and applicationSupportDirectory is built under the trimmed home.
 */
#include "core/Paths.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace quendra {
namespace {

TEST(Paths, HomeFolderFromEnvironment) {
    // "//" must collapse to "/" rather than to an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann", "/home/ann"},
        {"/home/ann/", "/home/ann"},
        {"/home/ann///", "/home/ann"},
        {"/", "/"},
        {"//", "/"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        ScopedEnv home("HOME", value);
        EXPECT_EQ(homeDirectory(), expected);
    }
}

TEST(Paths, HomeFolderFallsBackToPasswordDatabase) {
    const std::string expected = getpwuid(getuid())->pw_dir;
    {
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(homeDirectory(), expected);
    }
    ScopedEnv home("HOME", "");
    EXPECT_EQ(homeDirectory(), expected);
}

TEST(Paths, TemporaryFolder) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/x/");
        EXPECT_EQ(temporaryDirectory(), "/var/tmp/x");
    }
    {
        ScopedEnv tmp("TMPDIR", nullptr);
        EXPECT_EQ(temporaryDirectory(), "/tmp");
    }
}

TEST(Paths, LoginNameIgnoresUserVariable) {
    ScopedEnv user("USER", "somebody-else");
    EXPECT_EQ(loginName(), getpwuid(getuid())->pw_name);
}

TEST(Paths, ApplicationSupportUnderHome) {
    ScopedEnv home("HOME", "/home/ann/");
    EXPECT_EQ(applicationSupportDirectory(), "/home/ann/Library/Application Support");
}

} // namespace
} // namespace quendra
