// Linux desktops get no icon: the service runs in its terminal there.
#include "platform/tray.hpp"

namespace corvane::platform {

bool start_tray(const tray_actions& /*actions*/) {
    return false;
}

void stop_tray() {}

}  // namespace corvane::platform
