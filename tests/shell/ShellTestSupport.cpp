/*
 * Gives tests that start real bundles their own environment folders, bounded waits that keep Qt
 * events flowing, and ways to find, quit and inspect the apps a test started. PrivateFolders
 * points HOME, TMPDIR and the XDG variables at folders under one temporary root and puts the old
 * values back when destroyed. ourApps recognises a test's apps by an exact XDG_RUNTIME_DIR entry
 * in /proc/<pid>/environ, so a PrivateFolders must be alive both when an app is launched and when
 * ourApps, quitApps or runningPids run. launch turns the callback of openApplication into a
 * blocking call. The /proc readers treat a filesystem_error as "nothing".
 */
#include "tests/shell/ShellTestSupport.h"

#include "core/ReadFile.h"
#include "core/RunningApps.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <algorithm>

namespace fs = std::filesystem;

namespace quendra::shell::test {

PrivateFolders::PrivateFolders() {
    // Each variable is paired with the folder name it gets under the root.
    const std::pair<const char*, const char*> variables[] = {
        {"HOME", "home"},          {"TMPDIR", "tmp"},           {"XDG_RUNTIME_DIR", "runtime"},
        {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", "config"},
    };
    for (const auto& [variable, folder] : variables) {
        const fs::path place = path(folder);
        fs::create_directories(place);
        // Mode 0700, as the XDG base directory rules ask of a runtime folder.
        fs::permissions(place, fs::perms::owner_all);
        const QByteArray name(variable);
        // Records unset apart from set-to-empty, so the destructor can unset rather than leave an
        // empty value.
        saved_.emplace_back(name, qEnvironmentVariableIsSet(variable)
                                      ? std::optional(qgetenv(variable))
                                      : std::nullopt);
        qputenv(variable, QFile::encodeName(QString::fromStdString(place.string())));
    }
}

// Only the variables are handled here; the folders go afterwards, when root_ is destroyed.
PrivateFolders::~PrivateFolders() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

fs::path PrivateFolders::path(const std::string& name) const {
    // Builds the path without creating it; names with slashes, such as "Trash/files", give nested
    // paths.
    return fs::path(root_.path().toStdString()) / name;
}

bool eventually(const std::function<bool()>& condition, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    // The condition is tested before the deadline, so one holding at once returns true without
    // handling events, and one last test follows the deadline.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Handling events lets queued callbacks and signals arrive, which the condition may depend
        // on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(10);
    }
    return true;
}

LaunchResult launch(const fs::path& bundle, const std::vector<std::string>& arguments,
                    int milliseconds) {
    std::optional<LaunchResult> outcome;
    QObject context;
    openApplication(bundle, arguments, &context,
                    [&outcome](const LaunchResult& result) { outcome = result; });
    const QDeadlineTimer deadline(milliseconds);
    // outcome is filled only by the callback, which needs the events handled here to be delivered.
    while (!outcome && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTest::qSleep(5);
    }
    // Callers check .bundle; a timeout gives no bundle and this message.
    return outcome.value_or(LaunchResult{QStringLiteral("no outcome in time"), std::nullopt});
}

namespace {

// Tests run side by side, each with its own XDG_RUNTIME_DIR; an app is this
// test's when it runs with the same one.
bool startedHere(pid_t pid) {
    std::string environment;
    try {
        // environ holds NUL-separated NAME=value entries.
        environment = readFile(fs::path("/proc") / std::to_string(pid) / "environ");
    } catch (const fs::filesystem_error&) {
        // A process that has ended or cannot be read counts as not this test's.
        return false;
    }
    const std::string wanted =
        "XDG_RUNTIME_DIR=" + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    std::size_t at = 0;
    while (at < environment.size()) {
        // The last entry may lack a trailing NUL: find gives npos, clamped to the size.
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        // Compares the whole entry, so "XDG_RUNTIME_DIR=/t/runtime2" does not match a wanted
        // "XDG_RUNTIME_DIR=/t/runtime".
        if (environment.compare(at, end - at, wanted) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

std::vector<RunningApp> ourApps(const std::string& identifier) {
    std::vector<RunningApp> apps;
    for (auto& app : runningApps(identifier)) {
        if (startedHere(app.process.pid())) {
            apps.push_back(std::move(app));
        }
    }
    return apps;
}

bool quitApps(const std::string& identifier, int milliseconds) {
    const auto apps = ourApps(identifier);
    for (const auto& app : apps) {
        (void)app.requestQuit();
    }
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        // With no apps this holds at once, so the result is true unless the deadline had already
        // passed.
        if (std::all_of(apps.begin(), apps.end(), [](const auto& app) { return app.hasEnded(); })) {
            return true;
        }
        // Sleeps without handling events; hasEnded is only polled.
        QTest::qSleep(10);
    }
    return false;
}

std::vector<pid_t> runningPids(const std::string& identifier) {
    std::vector<pid_t> pids;
    for (const auto& app : ourApps(identifier)) {
        pids.push_back(app.process.pid());
    }
    return pids;
}

QStringList commandLine(pid_t pid) {
    std::string text;
    try {
        // cmdline holds argv[0] first, which is why callers take mid(1).
        text = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    } catch (const fs::filesystem_error&) {
        return {};
    }
    QStringList arguments;
    for (const auto& part : QByteArray::fromStdString(text).split('\0')) {
        arguments.append(QFile::decodeName(part));
    }
    // The trailing NUL leaves one empty last piece, dropped here.
    if (!arguments.isEmpty() && arguments.last().isEmpty()) {
        arguments.removeLast();
    }
    return arguments;
}

QStringList lines(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList result = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    // A final newline leaves an empty last piece; an empty file thus gives no lines.
    if (!result.isEmpty() && result.last().isEmpty()) {
        result.removeLast();
    }
    return result;
}

fs::path resolved(const fs::path& path) {
    // Resolves the symbolic links of the part that exists and keeps the rest as written.
    return fs::weakly_canonical(path);
}

} // namespace quendra::shell::test
