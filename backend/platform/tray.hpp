// The notification-area icon, through which a program without a console is opened and ended,
// and the window that hears of the session's end.
#pragma once

#include <functional>

namespace corvane::platform {

struct tray_actions {
    std::function<void()> open_page;  // "Open Corvane", a double-click on the icon, or Enter
    std::function<void()> show_log;   // "Show log"
    // "Quit", or Setup and the uninstaller asking this copy to quit: returns at once.
    std::function<void()> quit;
    // The user signs out or the system shuts down: returns once the service has stopped and
    // written its last record, since the session may end the process as soon as it returns.
    std::function<void()> end_session;
};

// Starts a thread of its own with a hidden window that puts the icon up and runs the actions;
// an icon the taskbar cannot take yet (early at sign-in, or while Explorer restarts) is added
// as soon as it can. True once that window is there; false where there is none (always on
// Linux).
bool start_tray(const tray_actions& actions);

// Takes the icon down and waits for its thread; nothing when no icon was started.
void stop_tray();

}  // namespace corvane::platform
