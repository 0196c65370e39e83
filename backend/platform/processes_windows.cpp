// Placeholder until the process layer lands.
#include <stdexcept>

#include "platform/processes.hpp"

namespace corvane::platform {

std::vector<process_entry> enumerate_processes() { throw std::runtime_error("not built yet"); }
std::uint64_t total_memory_bytes() { throw std::runtime_error("not built yet"); }
pid_type current_pid() { return 0; }
bool is_valid_pid(pid_type pid) { return pid > 0; }
std::span<const pid_type> system_protected_pids() { return {}; }
result<bool> terminate_if(pid_type, const std::function<bool(const process_facts&)>&) {
    return fail(failure_kind::other, 0, "not built yet");
}

}  // namespace corvane::platform
