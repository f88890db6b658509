/*
 * Tests the launch report and detached starting. A report is encoded to JSON text and decoded
 * back, and its pipe's write end reaches a launched program as a descriptor number in an
 * environment variable, which `takeLaunchReportDescriptor` takes once and then unsets.
 * `startDetached` is run on a probe program that writes `key=value` lines into the report pipe;
 * `readToEnd` and `fields` turn them into a map, so the test can check the child's session,
 * streams, descriptors, signal masks and arguments. A program that cannot be started must throw
 * `std::system_error`.
 */
#include "core/Process.h"
#include "shell/DetachedLaunch.h"
#include "shell/LaunchReport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quendra::shell {
namespace {

// Reads until end of file or a real error, retrying on `EINTR`. End of file only comes once every
// write end is closed, so the caller must drop its own copy first.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

// Splits each line at its first '='; a later line with the same key overwrites. A line without '='
// gives `npos`, and `npos + 1` wraps to 0, so "x" becomes key "x" with value "x".
std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find('=');
        result[line.substr(0, at)] = line.substr(at + 1);
    }
    return result;
}

TEST(LaunchReport, RoundTripsAndRefusesAnythingElse) {
    const LaunchReport launched{LaunchReport::Outcome::launched, "/tmp/A B/Uninstall Quendra.app"};
    const LaunchReport handedOver{LaunchReport::Outcome::handedOver, "/Applications/X.app"};
    EXPECT_EQ(decodeLaunchReport(encodeLaunchReport(launched)), launched);
    EXPECT_EQ(decodeLaunchReport(encodeLaunchReport(handedOver)), handedOver);
    // Each text is refused: empty, wrong JSON types, a missing bundle, a relative bundle path, an
    // unknown outcome, a non-string bundle, and text after the object.
    for (const char* text :
         {"", "{}", "[]", "\"launched\"", "{\"outcome\":\"launched\"}",
          R"({"outcome":"launched","bundle":"relative.app"})",
          R"({"outcome":"started","bundle":"/x.app"})", R"({"outcome":"launched","bundle":7})",
          R"({"outcome":"launched","bundle":"/x.app"} trailing)"}) {
        EXPECT_EQ(decodeLaunchReport(text), std::nullopt) << text;
    }
}

TEST(LaunchReport, TakesOnlyThePipeWriteEndItIsGiven) {
    Pipe pipe = makePipe();
    test::TemporaryFolder folder;
    const UniqueFd file(
        ::open((folder.path() / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::fcntl(pipe.write.get(), F_SETFD, 0);
    {
        ScopedEnv variable(launchReportVariable, std::to_string(pipe.write.get()).c_str());
        UniqueFd taken = takeLaunchReportDescriptor();
        EXPECT_EQ(taken.get(), pipe.write.get());
        EXPECT_EQ(std::getenv(launchReportVariable), nullptr);
        EXPECT_EQ(::fcntl(taken.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // The taken descriptor goes back to `pipe.write`, so only one owner closes it.
        pipe.write = std::move(taken);
    }
    // The pipe's read end, a regular file, standard output, a negative number, trailing
    // characters, an empty value and a number that is not open are all refused, and each take
    // still unsets the variable.
    const std::string refused[] = {
        std::to_string(pipe.read.get()), std::to_string(file.get()), "1", "-3", "12x", "", "99999"};
    for (const auto& value : refused) {
        ScopedEnv variable(launchReportVariable, value.c_str());
        EXPECT_FALSE(takeLaunchReportDescriptor()) << value;
        EXPECT_EQ(std::getenv(launchReportVariable), nullptr);
    }
    EXPECT_FALSE(takeLaunchReportDescriptor());
}

TEST(LaunchReport, ALauncherThatWentAwayIsNoHarm) {
    Pipe pipe = makePipe();
    // With the read end closed, the write meets a broken pipe.
    pipe.read.reset();
    // Without the guard, SIGPIPE would end this test program here.
    sendLaunchReport(std::move(pipe.write), {LaunchReport::Outcome::launched, "/x.app"});
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

TEST(DetachedLaunch, StartsTheProgramAloneWithACleanState) {
    // What a caller may have set for itself must not reach the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t terminate;
    ::sigemptyset(&terminate);
    ::sigaddset(&terminate, SIGTERM);
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, &terminate, &mask);

    Pipe report = makePipe();
    startDetached(SHELL_LAUNCH_PROBE, {"two words", "--x"}, report.write.get(),
                  launchReportVariable);
    // Drops our copy of the write end, so reading ends when the child's copy closes.
    report.write.reset();
    const auto seen = fields(readToEnd(report.read.get()));

    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);

    // A session of its own: our terminal's signals do not reach it.
    EXPECT_NE(seen.at("session"), std::to_string(::getsid(0)));
    EXPECT_NE(seen.at("parent"), std::to_string(::getpid()));
    for (const char* stream : {"stream0", "stream1", "stream2"}) {
        EXPECT_EQ(seen.at(stream), "/dev/null");
    }
    // Only the report pipe, under the number the environment gives.
    const auto descriptors = seen.at("descriptors");
    EXPECT_EQ(std::count(descriptors.begin(), descriptors.end(), ' '), 1) << descriptors;
    EXPECT_EQ(seen.at("blocked").find_first_not_of("\t0"), std::string::npos);
    EXPECT_EQ(seen.at("ignored").find_first_not_of("\t0"), std::string::npos);
    // The probe ends each argument with '|', so "two words" arriving as one argument shows no
    // splitting at spaces.
    EXPECT_EQ(seen.at("arguments"), "two words|--x|");
}

TEST(DetachedLaunch, AProgramThatCannotStartIsTheError) {
    test::TemporaryFolder folder;
    const fs::path plain = folder.path() / "not-a-program";
    std::ofstream(plain) << "data";
    for (const auto& [program, error] : std::vector<std::pair<fs::path, int>>{
             {folder.path() / "missing", ENOENT}, {plain, EACCES}}) {
        Pipe report = makePipe();
        try {
            startDetached(program, {}, report.write.get(), launchReportVariable);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << program;
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code().value(), error) << program;
            EXPECT_NE(std::string(failure.what()).find(program.string()), std::string::npos);
        }
    }
}

} // namespace
} // namespace quendra::shell
