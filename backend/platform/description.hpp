// The facts of the system Corvane runs on that its safety rules and its page read: the ids
// never ended, the names and folders of the system's own programs, the kernel's threads, and
// the words that name the system. One description per system, in description_<system>.cpp;
// the rules themselves (backend/safety/) are the same everywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace corvane::platform {

// The kernel thread that starts every other one, where kernel threads are listed as processes.
struct kernel_thread_parent {
    pid_type pid = 0;
    std::string_view name;
};

struct system_description {
    // Never ended, beside the service's own id.
    std::span<const pid_type> protected_ids;
    // The id that stands for the processors' idle time, where the system lists one.
    std::optional<pid_type> idle_id;
    std::optional<kernel_thread_parent> kernel_threads;
    // Normalised names (trimmed, ASCII lower case), each table matched whole.
    std::span<const std::string_view> critical_names;  // a critical verdict, never ended
    std::span<const std::string_view> user_apps;       // recognised user applications
    std::string_view shell_name;                       // the desktop shell
    // The advice of the verdicts that name the system, and the refusal of a critical process.
    std::string_view critical_advice;
    std::string_view system_folder_advice;
    std::string_view shell_advice;
    std::string_view critical_refusal;
    // The folder whose programs get the system-folder advice, worked out afresh on every call
    // (it may follow the environment).
    std::string (*advice_folder)();
    // The folders whose programs are the system's own, for telling them apart on the page;
    // worked out afresh on every call.
    std::vector<std::string> (*system_folders)();
};

// The description of the system this build is for.
const system_description& this_system();

}  // namespace corvane::platform
