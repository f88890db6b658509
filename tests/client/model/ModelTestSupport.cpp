/*
 * Builds what a client model test needs around a ClientHarness, which owns two temporary folders,
 * a test client account and one PlatformRecord shared by every FakePlatform it gives a model. The
 * constructor lays out an app bundle whose resources folder links to the real bridge. launch and
 * started then make ClientModels over the standard store with the given work. connectionFile and
 * download write connection files into the scratch folder, and storedFiles snapshots the store so
 * a test can compare it before and after.
 */
#include "ModelTestSupport.h"

#include "core/AgentConfiguration.h"
#include "core/Paths.h"
#include "core/Uuid.h"
#include "tests/core/ProfileSamples.h"

#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quendra::client::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // qWaitFor takes an int millisecond count, so the duration is narrowed here; it keeps
    // processing events while polling `done` and returns its last result.
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
}

ClientWork testWork() {
    ClientWork work;
    // Only configure is replaced: it passes the home directory and an empty systemFolders, so
    // agent tools are searched for under home alone, with a 300 timeout.
    work.configure = [](Agent agent, const ConnectionProfile& profile, const ClientStore& store) {
        return configure(agent, profile, store, homeDirectory(),
                         AgentTools{.systemFolders = {}, .timeout = 300});
    };
    return work;
}

ClientHarness::ClientHarness() : account_(QUENDRA_BRIDGE) {
    // The bundle sits directly inside bundleParent_, so bundleFolder, the folder beside the app,
    // is that temporary folder itself.
    const fs::path app = bundleParent_.path() / "Quendra Client.app";
    record_->resources = app / "Contents/Resources";
    record_->bundleFolder = bundleParent_.path();
    fs::create_directories(record_->resources);
    fs::create_directories(app / "Contents/MacOS");
    // create_symlink throws if the link already exists; each harness has a fresh bundleParent_, so
    // it is made once.
    fs::create_symlink(QUENDRA_BRIDGE, record_->resources / "QuendraBridge");
}

std::unique_ptr<ClientModel> ClientHarness::launch(ClientWork work) {
    // Each model gets its own FakePlatform, but they all share record_, so one record shows the
    // desktop calls of every model this harness launched.
    return std::make_unique<ClientModel>(std::make_unique<FakePlatform>(record_),
                                         ClientStore::standard(), std::move(work));
}

std::unique_ptr<ClientModel> ClientHarness::started(ClientWork work) {
    auto model = launch(std::move(work));
    model->start();
    return model;
}

fs::path ClientHarness::scratch(const std::string& name) const {
    return files_.path() / name;
}

fs::path ClientHarness::connectionFile(const ConnectionProfile& profile) const {
    // A fresh uuid name keeps repeated calls from overwriting each other's files.
    const fs::path file = scratch(newUuid() + ".quendraclient");
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(file) << profile.encode();
    return file;
}

fs::path ClientHarness::download(const std::string& label) {
    const fs::path file = scratch(newUuid() + ".quendraclient");
    const CommandResult made = command(
        "/usr/bin/python3",
        {"-B", (quendra::test::sourceDirectory / "tests/support/client_download.py").string(),
         account_.serverData().string(), file.string(), label},
        {.timeout = 300});
    // A nonzero exit status becomes an exception carrying the script's error output, so no path to
    // a missing or partial file is returned.
    if (made.code != 0) {
        throw std::runtime_error("create failed: " + made.error);
    }
    return file;
}

std::vector<std::string> ClientHarness::storedFiles() const {
    std::vector<std::string> files;
    // Errors from opening the root go into `ignored`, so a store root that does not exist yet
    // gives an empty list instead of a throw.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(store().root(), ignored)) {
        // Each entry becomes its relative path, a space, then its contents; directories get empty
        // contents, so their lines end in a space.
        files.push_back(entry.path().lexically_relative(store().root()).string() + " " +
                        (entry.is_regular_file() ? readFile(entry.path()) : std::string()));
    }
    // Directory iteration order is unspecified, so sorting makes two snapshots comparable with ==.
    std::sort(files.begin(), files.end());
    return files;
}

ConnectionProfile storedProfile(const ClientStore& store, const std::string& label, bool enrolled) {
    // A lower-cased fresh uuid gives each stored profile its own id, so several can share one
    // store.
    ConnectionProfile profile = samples::profile(asciiLower(newUuid()));
    profile.label = label;
    if (enrolled) {
        // The flag is only ever set here, never cleared, so `false` keeps whatever the sample
        // profile holds.
        profile.enrolled = true;
    }
    store.save(profile);
    return profile;
}

} // namespace quendra::client::test
