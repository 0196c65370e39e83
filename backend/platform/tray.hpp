// The notification-area icon, through which a program without a visible console is opened
// and ended.
#pragma once

#include <functional>

namespace corvane::platform {

struct tray_actions {
    std::function<void()> open_page;  // "Open Corvane", and a double-click on the icon
    std::function<void()> show_log;   // "Show log"
    std::function<void()> quit;       // "Quit"
};

// Puts the icon up, served by a thread of its own that also runs the actions. True when the
// icon is shown; false when there is no notification area for it (always on Linux).
bool start_tray(const tray_actions& actions);

// Takes the icon down and waits for its thread; nothing when no icon was started.
void stop_tray();

}  // namespace corvane::platform
