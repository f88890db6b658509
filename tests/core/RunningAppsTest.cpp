#include "core/RunningApps.h"

#include "core/Process.h"
#include "core/ProcessTable.h"
#include "core/Uuid.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Waits.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quendra {
namespace {

using test::eventually;

// An app bundle whose program is a copy of sleep(1).
fs::path makeApp(const fs::path& bundle, const std::string& identifier,
                 const fs::path& program = "Contents/MacOS/sleeper") {
    fs::create_directories(bundle / program.parent_path());
    std::ofstream(bundle / "Contents/Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string></dict></plist>";
    fs::copy_file("/bin/sleep", bundle / program);
    return bundle / program;
}

TEST(ProcessTable, ListsAndReadsProcesses) {
    const auto pids = process::allPIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    EXPECT_EQ(process::realUser(::getpid()), ::getuid());
    EXPECT_EQ(process::executable(::getpid()), process::ownExecutable());
    EXPECT_EQ(process::executable(0), std::nullopt);
    EXPECT_EQ(process::executable(-1), std::nullopt);
    EXPECT_EQ(process::realUser(0), std::nullopt);
}

TEST(ProcessTable, ExecutableOfAReplacedProgramIsItsPath) {
    const test::TemporaryFolder folder;
    const fs::path program = folder.path() / "program";
    fs::copy_file("/bin/sleep", program);
    Process child = Process::spawn(program, {"30"});
    fs::remove(program);
    EXPECT_EQ(process::executable(child.pid()), program);
    child.stop();
    // A zombie has no program any more.
    EXPECT_EQ(process::executable(child.pid()), std::nullopt);
}

TEST(ProcessTable, DescriptorFollowsOneProcess) {
    Process child = Process::spawn("/bin/sleep", {"30"});
    const auto descriptor = process::Descriptor::open(child.pid());
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->pid(), child.pid());
    EXPECT_FALSE(descriptor->ended());
    EXPECT_TRUE(descriptor->signal(0));
    EXPECT_TRUE(descriptor->signal(SIGTERM));
    // Ended already as a zombie, before anyone reaps it.
    EXPECT_TRUE(eventually([&] { return descriptor->ended(); }));
    child.wait();
    EXPECT_TRUE(descriptor->ended());
    EXPECT_FALSE(descriptor->signal(SIGTERM));
}

TEST(RunningApps, FindsTheAppsOfOneIdentifier) {
    const test::TemporaryFolder folder;
    const std::string identifier = "com.example.quendra-test." + newUuid();
    const fs::path app = folder.path() / "Test App.app";
    const fs::path other = folder.path() / "Other.app";
    const fs::path deep = folder.path() / "Deep.app";
    Process first = Process::spawn(makeApp(app, identifier), {"30"});
    Process second = Process::spawn(app / "Contents/MacOS/sleeper", {"30"});
    Process stranger = Process::spawn(makeApp(other, identifier + ".other"), {"30"});
    // Only a program that lies directly in Contents/MacOS is the app.
    Process helper =
        Process::spawn(makeApp(deep, identifier, "Contents/MacOS/helpers/sleeper"), {"30"});

    auto apps = runningApps(identifier);
    ASSERT_EQ(apps.size(), 2U);
    std::vector<pid_t> found{apps[0].process.pid(), apps[1].process.pid()};
    std::sort(found.begin(), found.end());
    std::vector<pid_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(apps[0].bundle, app);
    EXPECT_TRUE(runningApps(identifier + ".missing").empty());

    for (const auto& running : apps) {
        EXPECT_FALSE(running.hasEnded());
        EXPECT_TRUE(running.requestQuit());
    }
    EXPECT_TRUE(eventually([&] {
        return std::all_of(apps.begin(), apps.end(), [](const auto& a) { return a.hasEnded(); });
    }));
    // Zombies are no running apps.
    EXPECT_TRUE(runningApps(identifier).empty());
    first.wait();
    second.wait();
    // Once reaped, the request cannot be delivered.
    EXPECT_FALSE(apps[0].requestQuit());
}

// An app keeps its Info.plist open (the apps' shell does): it is still the
// app of its identifier once its bundle was deleted or moved to the Trash.
TEST(RunningApps, FindsAnAppWhoseBundleWasDeletedOrTrashed) {
    const test::TemporaryFolder folder;
    const std::string identifier = "com.example.quendra-test." + newUuid();
    const auto start = [&](const fs::path& bundle, bool keepsInfo) {
        const fs::path program = makeApp(bundle, identifier);
        // The shell opens the file and then becomes the app's program.
        return Process::spawn("/bin/sh",
                              {"-c", keepsInfo ? "exec 3<\"$1\"; exec \"$2\" 30" : "exec \"$2\" 30",
                               "sh", (bundle / "Contents/Info.plist").string(), program.string()});
    };
    const auto foundPids = [&] {
        std::vector<std::pair<pid_t, fs::path>> found;
        for (const auto& app : runningApps(identifier)) {
            found.emplace_back(app.process.pid(), app.bundle);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const fs::path deleted = folder.path() / "Deleted.app";
    const fs::path trashed = folder.path() / "Trashed.app";
    const fs::path trash = folder.path() / "Trash/files/Trashed.app";
    const fs::path bare = folder.path() / "Bare.app";
    Process first = start(deleted, true);
    Process second = start(trashed, true);
    Process third = start(bare, false);
    std::vector<std::pair<pid_t, fs::path>> expected{
        {first.pid(), deleted}, {second.pid(), trashed}, {third.pid(), bare}};
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(eventually([&] { return foundPids() == expected; }));

    fs::remove_all(deleted);
    fs::create_directories(trash.parent_path());
    fs::rename(trashed, trash);
    // A bundle deleted under an app that keeps nothing leaves nothing to
    // tell it by.
    fs::remove_all(bare);
    expected = {{first.pid(), deleted}, {second.pid(), trash}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(foundPids(), expected);
}

} // namespace
} // namespace quendra
