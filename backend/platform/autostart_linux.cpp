// Linux has no Start with Windows; desktop sessions start programs their own way.
#include "platform/autostart.hpp"

namespace corvane::platform {

autostart_status read_autostart() {
    return {.available = false};
}

std::error_code write_autostart(bool /*enabled*/) {
    return std::make_error_code(std::errc::not_supported);
}

}  // namespace corvane::platform
