// Corvane reads no windows on Linux: no desktop windows, no program labels, nothing to close.
#include "platform/desktop.hpp"

namespace corvane::platform {

std::vector<desktop_window> desktop_windows() {
    return {};
}

std::vector<program_label> program_labels_of(std::span<const std::string_view> executables,
                                             std::chrono::steady_clock::time_point /*deadline*/) {
    return std::vector<program_label>(executables.size());
}

result<std::size_t> ask_windows_to_close(pid_type) {
    return 0;
}

}  // namespace corvane::platform
