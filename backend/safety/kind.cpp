// The kinds, from the description of the system (platform/description.hpp) and the rules of
// the verdicts.
#include "safety/kind.hpp"

#include <algorithm>
#include <utility>

#include "platform/description.hpp"
#include "safety/risk.hpp"

namespace corvane::safety {
namespace {

// A missing text and an empty one both count as no program file; a true result is what lets
// `kind_of` dereference `executable`.
bool has_program_file(const platform::process_entry& entry) {
    return entry.executable && !entry.executable->empty();
}

bool is_system_id(platform::pid_type pid) {
    const auto ids = platform::this_system().protected_ids;
    return std::ranges::find(ids, pid) != ids.end();
}

}  // namespace

std::string_view kind_name(process_kind kind) {
    switch (kind) {
        case process_kind::idle: return "idle";
        case process_kind::kernel: return "kernel";
        case process_kind::system: return "system";
        case process_kind::shell: return "shell";
        case process_kind::program: return "program";
    }
    std::unreachable();
}

// The service's own id is added here and not in `is_system_id`, which `kind_of` also calls;
// otherwise the service would be listed as a system process.
bool is_protected_id(platform::pid_type pid) {
    return pid == platform::current_pid() || is_system_id(pid);
}

kind_rules kind_rules_for(std::span<const platform::process_entry> entries) {
    const platform::system_description& system = platform::this_system();
    kind_rules rules{.system_folders = system.system_folders()};
    if (!system.kernel_threads) return rules;
    // The binary search needs ascending pids and stops at the first pid not below the one sought:
    // looking for 2 among 1 and 7 lands on 7, hence the equality test below.
    const auto parent = std::ranges::lower_bound(entries, system.kernel_threads->pid, {},
                                                 &platform::process_entry::pid);
    rules.kernel_threads_listed =
        parent != entries.end() && parent->pid == system.kernel_threads->pid &&
        parent->name == system.kernel_threads->name && !has_program_file(*parent);
    return rules;
}

process_kind kind_of(const platform::process_entry& entry, const kind_rules& rules) {
    const platform::system_description& system = platform::this_system();
    if (entry.pid == system.idle_id) return process_kind::idle;
    // The flag is set only when `kernel_threads` has a value, so it must be tested before the
    // dereferences. A child that has a program file falls through to the later tests.
    if (rules.kernel_threads_listed && !has_program_file(entry) &&
        (entry.pid == system.kernel_threads->pid ||
         entry.parent_pid == system.kernel_threads->pid)) {
        return process_kind::kernel;
    }
    const std::string name = _normalized_name(entry.name.view());
    if (is_system_id(entry.pid) || is_critical_name(name)) return process_kind::system;
    // This runs before the shell test, so a shell whose program file lies in a system folder is
    // reported as system.
    if (has_program_file(entry) &&
        std::ranges::any_of(rules.system_folders, [&](const std::string& folder) {
            return _is_under(*entry.executable, folder);
        })) {
        return process_kind::system;
    }
    // `name` is normalised and `shell_name` is compared as it stands, so the description must hold
    // it in normalised form.
    if (name == system.shell_name) return process_kind::shell;
    return process_kind::program;
}

}  // namespace corvane::safety
