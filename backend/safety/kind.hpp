// What kind of process an entry is, so the page can group and word it without knowing the
// system: its idle time, the kernel's threads, the system's own processes, the desktop shell,
// or a program.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::safety {

enum class process_kind { idle, kernel, system, shell, program };

// "idle", "kernel", "system", "shell" or "program".
std::string_view kind_name(process_kind kind);

// Whether `pid` is never ended: one of the system's protected ids, or the service's own.
bool is_protected_id(platform::pid_type pid);

// What the kinds of one listing's processes are told from: the system's folders, read once,
// and whether the kernel's thread parent is among the processes (a pid namespace hides it,
// and its id then names an ordinary process).
struct kind_rules {
    std::vector<std::string> system_folders;
    bool kernel_threads_listed = false;
};

kind_rules kind_rules_for(std::span<const platform::process_entry> entries);

// In order: the idle id; a process without a program file that is the kernel's thread parent
// or its child; the system's own (a protected id, a critical name, a program in a system
// folder); the desktop shell by name; anything else is a program. The service itself is a
// program here, though it is never ended.
process_kind kind_of(const platform::process_entry& entry, const kind_rules& rules);

}  // namespace corvane::safety
