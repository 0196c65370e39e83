// Kinds on Windows: the idle process, System and the critical names, the programs of System32
// and SysWOW64 under WINDIR, the desktop shell, and everything else a program.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/processes.hpp"
#include "safety/kind.hpp"
#include "support/windir.hpp"

namespace corvane {
namespace {

using safety::process_kind;

// Runs a table of single-process cases through both steps of classification: kind_rules_for builds
// the rules from a list of one entry, and kind_of then judges that same entry by them. WINDIR is
// set before either call, because the expected kind of a path under System32 or SysWOW64 depends
// on it. An entry carries only a pid, a name and perhaps a program path.
TEST(kind_windows, idle_system_shell_and_programs_follow_windir) {
    const testing::windir_guard guard;
    // Rows 303 and 304 differ in the path alone: with WINDIR at D:\Win, the SysWOW64 under
    // C:\Windows is an ordinary folder. Row 305 keeps the match to whole folder names, since
    // SysWOW64x merely begins like SysWOW64.
    const struct {
        platform::pid_type pid;
        const char* name;
        // Without a path the pid or name must decide: pid 4 is system even when called "anything",
        // and Explorer.EXE is the shell in any letter case.
        std::optional<std::string> program;
        const char* windir;  // "" leaves WINDIR unset, so C:\Windows applies
        process_kind kind;
    } cases[] = {
        {0, "System Idle Process", std::nullopt, "", process_kind::idle},
        {4, "System", std::nullopt, "", process_kind::system},
        {4, "anything", std::nullopt, "", process_kind::system},
        {120, "Registry", std::nullopt, "", process_kind::system},
        {300, "csrss.exe", std::nullopt, "", process_kind::system},
        {301, "svchost.exe", "C:\\Windows\\System32\\svchost.exe", "", process_kind::system},
        {302, "x.exe", "c:\\windows\\syswow64\\x.exe", "", process_kind::system},
        {303, "x.exe", "D:\\Win\\SysWOW64\\x.exe", "D:\\Win", process_kind::system},
        {304, "x.exe", "C:\\Windows\\SysWOW64\\x.exe", "D:\\Win", process_kind::program},
        {305, "x.exe", "C:\\Windows\\SysWOW64x\\x.exe", "", process_kind::program},
        {306, "explorer.exe", "C:\\Windows\\explorer.exe", "", process_kind::shell},
        {307, "Explorer.EXE", std::nullopt, "", process_kind::shell},
        {308, "notepad.exe", "C:\\Program Files\\Notepad\\notepad.exe", "", process_kind::program},
        {309, "x.exe", std::nullopt, "", process_kind::program},
        {platform::current_pid(), "corvane_tests.exe", std::nullopt, "", process_kind::program},
    };
    for (const auto& c : cases) {
        // Set for every row, empty ones included, or D:\Win from row 303 would still apply to row
        // 305.
        testing::set_windir(c.windir);
        platform::process_entry entry;
        entry.pid = c.pid;
        entry.name = platform::shared_text(std::string(c.name));
        entry.executable = platform::own_text(c.program);
        const safety::kind_rules rules = safety::kind_rules_for({&entry, 1});
        EXPECT_FALSE(rules.kernel_threads_listed);
        EXPECT_EQ(safety::kind_of(entry, rules), c.kind)
            << c.name << " " << c.program.value_or("") << " WINDIR '" << c.windir << "'";
    }
}

}  // namespace
}  // namespace corvane
