#pragma once

#include "core/KeyStore.h"
#include "uninstaller/ProcessSnapshot.h"
#include "uninstaller/UninstallTypes.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quendra {

// How long the stop operations wait for what they asked to end. Tests
// shorten them; the uninstaller never waits longer and never kills.
struct StopLimits {
    std::chrono::milliseconds apps{95'000};
    std::chrono::milliseconds server{95'000};
    std::chrono::milliseconds services{50'000};
};
inline constexpr std::chrono::milliseconds helperStopLimit{15'000};
// Seconds the installed bridge is given to have a server revoke this client.
inline constexpr double clientRevocationLimit = 25;

// One uninstall: checks everything it is about to touch, refuses what it
// cannot identify safely before changing anything, then removes the client,
// the server or both. Everything removed goes to the Trash; only the key
// store items are deleted. Its fields never change; `run` blocks its caller
// (a background thread) for as long as the processes it stops take.
//
// Every path it is given, in the layout and the selection, is taken in its
// plain spelling (paths::plain) before any check, and every check, action
// and step sees that one form. A path with a ".." segment is refused before
// anything changes.
//
// Failures are thrown: ClientError with the text to show, or the platform's
// own error (std::filesystem::filesystem_error, json::DecodingError).
class UninstallCore {
public:
    using Trash = std::function<std::filesystem::path(const std::filesystem::path& item)>;
    using Stop =
        std::function<void(const std::string& kind, const std::optional<std::filesystem::path>& app,
                           const UninstallLayout& layout)>;
    using Credentials = std::function<void()>;
    using Revoke =
        std::function<bool(const std::string& profileID, const std::filesystem::path& bridge)>;
    using Progress = std::function<void(const std::string& text)>;

    // The Trash default, systemTrash, lives in the library
    // quendra_uninstall_trash: whoever leaves `trash` out links that
    // library.
    explicit UninstallCore(UninstallLayout layout, Trash trash = systemTrash,
                           Stop stop = defaultStop(),
                           Credentials credentials = defaultCredentials(),
                           Revoke revoke = defaultRevoke());

    // The layout as given, in its plain spelling.
    [[nodiscard]] const UninstallLayout& layout() const noexcept { return layout_; }

    // Carries out the uninstall. `progress` is called on this thread, once
    // before each phase, with its text. Returns the steps and warnings, or
    // throws the first failure; what was done before it stays done.
    UninstallResult run(const UninstallSelection& selection, const Progress& progress) const;
    // The same, building the steps and warnings in `result` (emptied
    // first), where they stay when a failure is thrown.
    void run(const UninstallSelection& selection, const Progress& progress,
             UninstallResult& result) const;

    // Moves the component's preference file, saved state and desktop
    // registration to the Trash (through `trash`), whichever exist.
    void cleanPreferences(std::string_view kind) const;

    // Marks every client-access record of the server data folder revoked and
    // drops those clients' key lines from the home folder's
    // .ssh/authorized_keys, holding the records' lock throughout.
    void revokeServerKeys() const;

    // The defaults of the actions.
    static Stop defaultStop();
    static Credentials defaultCredentials();
    static Revoke defaultRevoke();

    // --- Safety checks and the Trash --------------------------------------

    // True when something is at the path (a dangling link is nothing).
    static bool exists(const std::filesystem::path& item);
    // Refuses the item itself being a symbolic link; links among its parent
    // folders are followed. Nothing there passes.
    static void noSymlink(const std::filesystem::path& item);
    // Refuses a path with a ".." segment: where one leads depends on the
    // links before it, while its text names another folder, so it has no
    // one meaning.
    static void noDotDot(const std::filesystem::path& item);
    // Refuses anything but an app bundle with exactly this identifier on a
    // writable volume.
    static void validateApp(const std::filesystem::path& app, std::string_view id);
    // Moves the item to the user's Trash with a record of where it came
    // from and returns where it now lies; nothing already in the Trash is
    // replaced. When it throws, the item is where it was.
    static std::filesystem::path systemTrash(const std::filesystem::path& item);

    // --- Stopping what still runs -----------------------------------------
    //
    // Only processes of our own real user are ever read or signalled, also
    // when we run as root. Each process is reached through a process
    // descriptor taken before it is identified, so a pid that was reused in
    // between is never signalled. Nothing is ever killed.

    // Asks the component's running apps to quit and waits for them; for the
    // server also stops a left-over server process and its services. The
    // app location is not used.
    static void stopComponents(const std::string& kind,
                               const std::optional<std::filesystem::path>& app,
                               const UninstallLayout& layout, const StopLimits& limits = {});
    // Stops a server process that still holds the data folder's lock, once
    // its lock, status file and command line identify it.
    static void stopOrphanServer(const UninstallLayout& layout,
                                 std::chrono::milliseconds limit = StopLimits{}.server);
    // Stops the processes that run from the server's runtime folder for
    // this data folder.
    static void stopOrphanServices(const UninstallLayout& layout,
                                   std::chrono::milliseconds limit = StopLimits{}.services);
    // The arguments and QUENDRA_STATE_DIR of a process of our own user.
    static std::optional<ProcessSnapshot> snapshot(pid_t pid);
    // The processes of our user that run the installed bridge.
    static std::vector<pid_t> helperPIDs(const std::filesystem::path& bridge);
    // Stops those of the processes that still run one of the bridge
    // programs at `paths` (the installed one and where it went).
    static void stopHelpers(const std::vector<pid_t>& pids,
                            const std::vector<std::filesystem::path>& paths,
                            std::chrono::milliseconds limit = helperStopLimit);

    // --- Revocation and keys ----------------------------------------------

    // Runs the installed bridge's revoke mode: true when the server
    // confirmed, false when it did not or the bridge is not there.
    static bool revokeClient(const std::string& profileID, const std::filesystem::path& bridge,
                             double timeout = clientRevocationLimit);
    // Deletes the client's identity and one-time keys from the key store,
    // never prompting.
    static void removeCredentials(std::string_view service = KeyStore::service);

private:
    void removeClient(const UninstallSelection& selection, const Progress& progress,
                      UninstallResult& result) const;
    void removeServer(const UninstallSelection& selection, const Progress& progress,
                      UninstallResult& result) const;

    UninstallLayout layout_;
    Trash trash_;
    Stop stop_;
    Credentials credentials_;
    Revoke revoke_;
};

} // namespace quendra
