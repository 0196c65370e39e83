// Linux needs no mark: sock_diag names the account of whatever listens on the port.
#include "platform/instance_mark.hpp"

namespace corvane::platform {

bool instance_mark_held_elsewhere() {
    return false;
}

}  // namespace corvane::platform
