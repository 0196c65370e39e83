// The user's desktop shell (Explorer on Windows: the taskbar, the Start menu and the desktop),
// which the page may end and have started again. Linux has none for Corvane.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/failure.hpp"
#include "platform/processes.hpp"

namespace corvane::platform {

// Whether `pid` runs the desktop shell now. Always false on Linux.
bool is_desktop_shell(pid_type pid);

// The shell process as it was before its end, and what was known of the taskbar then; taken
// while the checked process is held open, so its id names it.
struct shell_watch {
    std::shared_ptr<void> process;         // a handle that tells when it has ended
    std::uint64_t taskbars_announced = 0;  // new taskbars announced before the end
};

result<shell_watch> watch_shell(pid_type pid);

enum class shell_return {
    by_windows,  // a new shell came up by itself
    by_corvane,  // none came within the limit, and Corvane started it
};

// Waits for the watched shell to end, then up to `limit` for a new one to come up by itself
// (its taskbar announced, or a shell there); starts the shell itself when none did. A failure
// when the old one did not end within `limit`, or the new one could not be started.
result<shell_return> bring_shell_back(const shell_watch& watch, std::chrono::milliseconds limit);

}  // namespace corvane::platform
