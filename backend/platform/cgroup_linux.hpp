// Private to the Linux layer: the systemd unit a process belongs to, read from the text of
// /proc/<pid>/cgroup, where systemd places every unit's processes in a cgroup of its name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"

namespace corvane::platform::cgroup {

// The unit of the cgroup file `text`: the first .service or .scope on the path of the unified
// hierarchy ("0::"), or of the name=systemd one where the unified path names none; one below a
// user's service manager (user@<uid>.service) is that user's unit. Nothing when no unit holds
// the process (kernel threads, a system without systemd, a container's root).
std::optional<service_unit> unit_from_cgroup(std::string_view text);

}  // namespace corvane::platform::cgroup
