// Corvane reads no windows on Linux: no desktop windows, no program labels, nothing to close.
#include "platform/desktop.hpp"

namespace corvane::platform {

std::vector<desktop_window> desktop_windows() {
    return {};
}

program_label program_label_of(std::string_view) {
    return {};
}

result<std::size_t> ask_windows_to_close(pid_type) {
    return 0;
}

}  // namespace corvane::platform
