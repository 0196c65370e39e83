// What the system Corvane runs on does with its requests, for the page to word them truly.
#pragma once

#include <string_view>

namespace corvane::platform {

struct host_traits {
    std::string_view os;             // "windows" or "linux"
    std::string_view termination;    // "immediate": ends at once; "request": asks it to exit
    bool closes_windows = false;     // whether a program can be asked to close its windows
    bool restarts_shell = false;     // whether the desktop shell can be ended and started again
    std::string_view shell_warning;  // what ending the desktop shell does to the desktop
};

host_traits host();

// Whether the service runs with administrator rights (an elevated token; root on Linux), so
// that it can end other accounts' programs.
bool running_elevated();

}  // namespace corvane::platform
