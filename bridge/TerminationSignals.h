#pragma once

#include "core/UniqueFd.h"

#include <optional>
#include <signal.h>

// The signals that ask the bridge to end: SIGTERM (the uninstaller, an
// agent closing its server), SIGINT (Ctrl-C) and SIGHUP (a closed terminal).
// They are blocked from the first line of main on, in every thread, and read
// from a signalfd; no handler ever runs, so nothing unsafe happens inside
// one, and no library thread can take a signal and end the bridge while
// ssh, or a key file on disk, is left behind.
namespace quendra::bridge {

sigset_t terminationSignals();

// Blocks the termination signals in the calling thread, and so in every
// thread started from it later. Call before anything else in main.
void blockTerminationSignals() noexcept;

// The blocked termination signals, as they arrive.
class SignalReader {
public:
    // Throws std::system_error.
    SignalReader();

    // Readable (POLLIN) while a signal waits to be taken.
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }

    // The number of a waiting signal; never blocks.
    std::optional<int> take();

private:
    UniqueFd fd_;
};

// Ends the program the way the signal's default action would, so the parent
// sees it ended by that signal. For a stop request that came before there
// was anything to pass it to; call once everything is cleaned up.
[[noreturn]] void endBySignal(int number) noexcept;

} // namespace quendra::bridge
