// The user's desktop as the application view sees it: top-level windows, the labels of program
// files, and asking a program's windows to close. Linux has no such desktop for Corvane.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"
#include "platform/processes.hpp"

namespace corvane::platform {

struct desktop_window {
    pid_type pid = 0;
    std::string title;  // UTF-8
    bool hung = false;  // the system considers the window's program not responding
};

// Every top-level window of the user's desktop that the taskbar gives a button (visible, not
// cloaked, an application window or unowned and no tool window), a Store app's frame for the
// app inside it, never the shell's own; from one pass over the windows. None on Linux.
std::vector<desktop_window> desktop_windows();

// What the program file's version resource says, as a user recognises the program.
struct program_label {
    std::string description;  // FileDescription, UTF-8; empty when unknown
    std::string company;      // CompanyName, UTF-8; empty when unknown
};

// The labels of the program files at `executables`, in their order: those read before, which
// are kept for the life of the service, and those the system gives by `deadline`. A file
// whose label has not come by then (on a network share that does not answer, say) gets an
// empty one now, and its read goes on off the caller's thread for a later call. All empty on
// Linux.
std::vector<program_label> program_labels_of(std::span<const std::string_view> executables,
                                             std::chrono::steady_clock::time_point deadline);

// Posts a close request (WM_CLOSE) to each window of `pid` that desktop_windows lists, and
// waits for none of them: how many were asked, 0 when it has none (always on Linux). A failure
// only when there were windows and none could be asked. The caller holds the process open, so
// that the id cannot name another process meanwhile.
result<std::size_t> ask_windows_to_close(pid_type pid);

}  // namespace corvane::platform
