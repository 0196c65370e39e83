// Linux: init (1) is protected, and kthreadd (2) starts the kernel's threads, which are listed
// as processes without a program file. The verdicts, their advice and the refusal of a
// critical process are Windows' own, with 0 and 4 protected as there: the listing and the
// termination answer on Linux as they do on Windows, so that the page and its tests meet the
// same answers on the system the service is developed on. A Linux program never lies in the
// Windows folder, and no Linux folder is taken for the system's own.
#include "platform/description.hpp"
#include "platform/windows_rules.hpp"

namespace corvane::platform {
namespace {

constexpr std::array<pid_type, 3> PROTECTED{0, 1, 4};

std::vector<std::string> no_folders() {
    return {};
}

}  // namespace

const system_description& this_system() {
    static const system_description described = [] {
        system_description linux_system = windows_rules::described_as_windows();
        linux_system.protected_ids = PROTECTED;
        linux_system.kernel_threads = kernel_thread_parent{.pid = 2, .name = "kthreadd"};
        linux_system.system_folders = no_folders;
        return linux_system;
    }();
    return described;
}

}  // namespace corvane::platform
