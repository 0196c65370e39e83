// The systemd unit of a process, read from its cgroup file (Linux runs no Windows services:
// running_services_linux.cpp).
#include "platform/cgroup_linux.hpp"
#include "platform/instance_files_linux.hpp"
#include "platform/services.hpp"

namespace corvane::platform {

result<unit_read> read_unit(pid_type pid) {
    // A deep path of nested cgroups stays well below this.
    constexpr std::size_t limit = 64 * 1024;
    const auto read = procfs::read_instance_file(pid, "cgroup", limit);
    if (!read) return std::unexpected(read.error());
    return unit_read{.create_time = read->create_time,
                     .unit = cgroup::unit_from_cgroup(read->text)};
}

}  // namespace corvane::platform
