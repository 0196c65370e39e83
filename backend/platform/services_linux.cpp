// Linux has no Windows services; systemd's unit of a process is read from its cgroup file.
#include "platform/cgroup_linux.hpp"
#include "platform/instance_files_linux.hpp"
#include "platform/services.hpp"

namespace corvane::platform {

std::shared_ptr<const std::vector<running_service>> running_services() {
    static const auto none = std::make_shared<const std::vector<running_service>>();
    return none;
}

std::vector<service_setting> services_in(pid_type /*pid*/) {
    return {};
}

result<unit_read> read_unit(pid_type pid) {
    // A deep path of nested cgroups stays well below this.
    constexpr std::size_t limit = 64 * 1024;
    const auto read = procfs::read_instance_file(pid, "cgroup", limit);
    if (!read) return std::unexpected(read.error());
    return unit_read{.create_time = read->create_time,
                     .unit = cgroup::unit_from_cgroup(read->text)};
}

}  // namespace corvane::platform
