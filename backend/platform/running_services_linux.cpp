// Linux runs no Windows services: none to list, none in any process. Shared with the fuzz
// build's fake process layer, which runs none either.
#include "platform/services.hpp"

namespace corvane::platform {

std::shared_ptr<const std::vector<running_service>> running_services() {
    static const auto none = std::make_shared<const std::vector<running_service>>();
    return none;
}

std::vector<service_setting> services_in(pid_type /*pid*/) {
    return {};
}

}  // namespace corvane::platform
