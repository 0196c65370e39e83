// Windows: the idle process (0) and System (4) have fixed ids; the rest is Windows' own names,
// folders and words.
#include "platform/description.hpp"
#include "platform/windows_rules.hpp"

namespace corvane::platform {
namespace {

constexpr std::array<pid_type, 2> PROTECTED{0, 4};

}  // namespace

const system_description& this_system() {
    static const system_description described = [] {
        system_description windows = windows_rules::described_as_windows();
        windows.protected_ids = PROTECTED;
        windows.idle_id = 0;
        return windows;
    }();
    return described;
}

}  // namespace corvane::platform
