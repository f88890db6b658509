#pragma once

// What the uninstaller's model and window tests put in place of the desktop
// and of the uninstall procedure.
#include "core/ClientError.h"
#include "uninstaller/model/UninstallModel.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quendra::test {

// A folder laid out as an app bundle with this identifier.
inline void makeApp(const std::filesystem::path& bundle, const std::string& identifier) {
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string></dict></plist>";
}

// Running apps, a chosen folder and the answer to the confirmation, as
// the test sets them; the alerts shown are kept.
class ScriptedPlatform final : public UninstallPlatform {
public:
    std::map<std::string, std::vector<std::filesystem::path>> running;
    std::optional<std::filesystem::path> chosen;
    bool confirms = true;
    std::vector<UninstallAlert> alerts;

    std::vector<std::filesystem::path> runningApps(std::string_view identifier) override {
        return running[std::string(identifier)];
    }
    std::optional<std::filesystem::path> chooseAppBundle() override { return chosen; }
    bool confirm(const UninstallAlert& alert) override {
        alerts.push_back(alert);
        return confirms;
    }
};

// A run the test holds on the worker thread until it lets it go, reporting
// the steps it is given first. It ends with `result`, or with `failure`
// after it got as far as `result`.
class ScriptedRun {
public:
    std::vector<std::string> steps;
    UninstallResult result;
    std::optional<std::string> failure;

    UninstallModel::Run function() {
        return [this](const UninstallLayout&, const UninstallSelection& selection,
                      const UninstallCore::Progress& progress, UninstallResult& outcome) {
            {
                std::unique_lock lock(mutex_);
                started_ = true;
                selection_ = selection;
                onMainThread_ = QThread::currentThread() == qApp->thread();
                progress_ = progress;
            }
            changed_.notify_all();
            for (const auto& step : steps) {
                progress(step);
            }
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return released_; });
            released_ = false;
            started_ = false;
            outcome = result;
            if (failure) {
                throw ClientError(*failure);
            }
        };
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    bool started() {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    UninstallSelection selection() {
        const std::lock_guard lock(mutex_);
        return selection_;
    }
    bool ranOnMainThread() {
        const std::lock_guard lock(mutex_);
        return onMainThread_;
    }
    // The progress action of the last run, kept past its end.
    UninstallCore::Progress progress() {
        const std::lock_guard lock(mutex_);
        return progress_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    bool onMainThread_ = true;
    UninstallSelection selection_;
    UninstallCore::Progress progress_;
};

} // namespace quendra::test
