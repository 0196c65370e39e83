// What the system's service manager says about processes: the Windows services that run in
// each one, and on Linux the systemd unit that holds one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "platform/processes.hpp"

namespace corvane::platform {

// A running service and the process it runs in.
struct running_service {
    pid_type pid = 0;
    std::string name;          // the key name, UTF-8
    std::string display_name;  // UTF-8
};

// Every running service with its process, ascending pid, from one enumeration that the calls
// of the next two seconds share; none on Linux.
std::shared_ptr<const std::vector<running_service>> running_services();

enum class start_type { automatic, manual, disabled, other };

struct service_setting {
    std::string name;
    std::string display_name;
    start_type start = start_type::other;
};

// The services running in `pid` with how each is started, read now; none on Linux.
std::vector<service_setting> services_in(pid_type pid);

// A systemd unit: a system unit, or one of a user's own service manager.
struct service_unit {
    std::string name;  // "ssh.service", "app-gnome-x-1234.scope"
    bool user = false;
    bool operator==(const service_unit&) const = default;
};

// The unit that holds a process, read together with its start time, so that both name one
// process instance; no unit where none holds it (always on Windows).
struct unit_read {
    double create_time = 0.0;  // the same value the enumeration gives
    std::optional<service_unit> unit;
};

result<unit_read> read_unit(pid_type pid);

}  // namespace corvane::platform
