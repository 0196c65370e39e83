// Linux has no desktop shell that Corvane ends or starts.
#include <cerrno>

#include "platform/shell.hpp"

namespace corvane::platform {

bool is_desktop_shell(pid_type /*pid*/) {
    return false;
}

result<shell_watch> watch_shell(pid_type /*pid*/) {
    return fail(failure_kind::other, ENOTSUP, "no desktop shell on Linux");
}

result<shell_return> bring_shell_back(const shell_watch& /*watch*/,
                                      std::chrono::milliseconds /*limit*/) {
    return fail(failure_kind::other, ENOTSUP, "no desktop shell on Linux");
}

}  // namespace corvane::platform
