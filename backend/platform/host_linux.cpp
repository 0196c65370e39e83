// Linux ends a process with SIGTERM, which the program may handle; Corvane reads no windows.
#include <unistd.h>

#include "platform/host.hpp"

namespace corvane::platform {

host_traits host() {
    return {.os = "linux",
            .termination = "request",
            .closes_windows = false,
            .restarts_shell = false,
            .shell_warning = ""};
}

bool running_elevated() {
    return ::geteuid() == 0;
}

}  // namespace corvane::platform
