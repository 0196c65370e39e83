// Kinds on Linux: the kernel's threads only beside a listed kthreadd, init and the Windows
// names the verdicts share with Windows as the system's own, the service itself a program.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "safety/kind.hpp"

namespace corvane {
namespace {

using platform::process_entry;
using safety::process_kind;

// Fields that are not passed keep the defaults of process_entry, so a case depends on no more than
// its id, name, program and parent.
process_entry entry(platform::pid_type pid, std::string name, std::optional<std::string> program,
                    std::optional<platform::pid_type> parent) {
    process_entry e;
    e.pid = pid;
    e.name = platform::shared_text(std::move(name));
    // A program of nullopt leaves the executable as it was made, while "" stores an empty text.
    // The kernel thread cases below need both forms.
    if (program) e.executable = platform::shared_text(std::move(*program));
    e.parent_pid = parent;
    return e;
}

TEST(kind_linux, kernel_threads_system_shell_and_programs) {
    const process_entry kthreadd = entry(2, "kthreadd", std::nullopt, 0);
    const std::vector<process_entry> listed = {entry(1, "systemd", "/usr/lib/systemd/systemd", 0),
                                               kthreadd};
    // The rules come from the listing as a whole and are then applied to processes that are not in
    // it, such as ids 40 to 47.
    const safety::kind_rules with_kernel = safety::kind_rules_for(listed);
    // Stops the test here if kthreadd was not recognised, since the kernel cases below rest on it.
    ASSERT_TRUE(with_kernel.kernel_threads_listed);
    // Neither sign of a kernel thread is enough alone: helper has parent 2 but a path, secret has
    // no path but parent 1, and both are programs. "CSRSS.EXE " shows that capitals and a trailing
    // space do not hide a critical name, and its path under /tmp does not change the answer.
    const struct {
        const char* what;
        process_entry process;
        process_kind kind;
    } cases[] = {
        {"kthreadd itself", kthreadd, process_kind::kernel},
        {"a kernel thread", entry(40, "kworker/0:1", std::nullopt, 2), process_kind::kernel},
        {"a kernel thread whose path reads empty", entry(41, "rcu_gp", "", 2),
         process_kind::kernel},
        {"a program started by kthreadd's id", entry(42, "helper", "/usr/bin/helper", 2),
         process_kind::program},
        {"a process of unreadable path under another parent", entry(43, "secret", std::nullopt, 1),
         process_kind::program},
        {"init", entry(1, "systemd", "/usr/lib/systemd/systemd", 0), process_kind::system},
        {"a critical name", entry(44, "CSRSS.EXE ", "/tmp/csrss.exe", 1), process_kind::system},
        {"the desktop shell's name", entry(45, "explorer.exe", "/tmp/explorer.exe", 1),
         process_kind::shell},
        {"a program", entry(46, "bash", "/usr/bin/bash", 1), process_kind::program},
        {"a process without a name", entry(47, "", "/usr/bin/x", 1), process_kind::program},
        {"the service itself",
         entry(platform::current_pid(), "corvane_tests", "/build/corvane_tests", 1),
         process_kind::program},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safety::kind_of(c.process, with_kernel), c.kind) << c.what;
    }

    // In a pid namespace kthreadd is not listed, and id 2 is an ordinary process's.
    const std::vector<process_entry> hidden = {entry(1, "sh", "/usr/bin/dash", 0),
                                               entry(2, "kthreadd", "/tmp/kthreadd", 1)};
    // Here id 2 has the name kthreadd too, but also a program file and parent 1, so name and id
    // together must not switch the kernel rule on.
    const safety::kind_rules without_kernel = safety::kind_rules_for(hidden);
    EXPECT_FALSE(without_kernel.kernel_threads_listed);
    EXPECT_EQ(safety::kind_of(entry(2, "kthreadd", "/tmp/kthreadd", 1), without_kernel),
              process_kind::program);
    // No path and parent 2 made kworker/0:1 a kernel thread above; under these rules the same
    // shape is a program.
    EXPECT_EQ(safety::kind_of(entry(3, "x", std::nullopt, 2), without_kernel),
              process_kind::program);
    // An empty listing is accepted as well, and its rules name no system folders.
    EXPECT_TRUE(safety::kind_rules_for({}).system_folders.empty());
}

}  // namespace
}  // namespace corvane
