// The Linux process layer against real children: listing, names, exec, zombies, termination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_files_linux.hpp"
#include "platform/processes.hpp"
#include "platform/program_cache_linux.hpp"
#include "platform/system.hpp"
#include "safety/kind.hpp"
#include "support/frontend_fixture.hpp"
#include "support/test_paths.hpp"
#include "victims.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::failure_kind;
using platform::process_entry;
using platform::process_facts;

// A child of this test, killed and reaped on the way out unless the test reaped it itself.
using child_guard = testing::victim;

using testing::temp_folder;

// A copy of the victim program under `name` in `folder`.
fs::path child_copy(const temp_folder& folder, const std::string& name) {
    const fs::path copy = folder.path / name;
    fs::copy_file(testing::child_program(), copy);
    return copy;
}

const process_entry* find(const std::vector<process_entry>& entries, pid_t pid) {
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [pid](const process_entry& entry) { return entry.pid == pid; });
    return at == entries.end() ? nullptr : &*at;
}

TEST(processes_linux, listing_gives_a_child_with_its_identity) {
    const double spawned_after = testing::seconds_now();
    const child_guard child = testing::start_victim();
    const double spawned_before = testing::seconds_now();
    const auto first = platform::enumerate_processes();
    const auto second = platform::enumerate_processes();

    EXPECT_EQ(std::adjacent_find(first.begin(), first.end(),
                                 [](const auto& a, const auto& b) { return a.pid >= b.pid; }),
              first.end());
    const process_entry* entry = find(first, child.pid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "test_child");
    EXPECT_EQ(entry->executable, fs::canonical(testing::child_program()).string());
    EXPECT_EQ(entry->username, std::string(::getpwuid(::geteuid())->pw_name));
    ASSERT_TRUE(entry->create_time);
    // Between the two readings around the start, however long a busy machine made it take.
    // The start time counts in clock ticks (one tick early at most) from a boot time sampled
    // once, which may sit a few milliseconds off the wall clock.
    const double slack = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) + 0.05;
    EXPECT_GE(*entry->create_time, spawned_after - slack);
    EXPECT_LE(*entry->create_time, spawned_before + slack);
    ASSERT_TRUE(entry->cpu_seconds);
    EXPECT_GE(*entry->cpu_seconds, 0.0);
    ASSERT_TRUE(entry->resident_bytes);
    EXPECT_GT(*entry->resident_bytes, 0u);

    const process_entry* again = find(second, child.pid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->create_time, entry->create_time);
    EXPECT_EQ(again->executable, entry->executable);
}

TEST(processes_linux, names_cut_by_the_kernel_are_listed_whole) {
    struct row {
        std::string file;  // the name the program is started under
        bool link;         // started through a symbolic link to the victim program
        std::string argv0;
        std::string expected;
    };
    const std::vector<row> rows = {
        // The program file gives the full name, whatever the first argument says.
        {"corvane_child_with_a_long_name", false, "x", "corvane_child_with_a_long_name"},
        // The name ends at the last parenthesis.
        {"odd) (name", false, "x", "odd) (name"},
        // Through a link the program file is test_child, so the first argument has to say it.
        {"corvane_linked_long_name", true, "/somewhere/corvane_linked_long_name",
         "corvane_linked_long_name"},
        {"corvane_linked_long_name", true, "unrelated", "corvane_linked_"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file + " / " + r.argv0);
        const temp_folder folder;
        fs::path program;
        if (r.link) {
            program = folder.path / r.file;
            fs::create_symlink(testing::child_program(), program);
        } else {
            program = child_copy(folder, r.file);
        }
        const child_guard child = testing::start_child({.program = program,
                                                        .arguments = {"sleep"},
                                                        .argv0 = r.argv0,
                                                        .environment = {},
                                                        .console = -1,
                                                        .error_file = {}});
        const auto entries = platform::enumerate_processes();
        const process_entry* entry = find(entries, child.pid);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, r.expected);
    }
}

// The kept program facts belong to one process instance, and an exec makes a new one even
// when the id, the start time and the cut name all stay: both names begin "corvane_exec_lo".
TEST(processes_linux, exec_shows_the_new_program_at_the_next_listing) {
    const temp_folder folder;
    const fs::path shell = folder.path / "corvane_exec_long_shell";
    fs::copy_file(fs::canonical("/bin/sh"), shell);
    const fs::path target = child_copy(folder, "corvane_exec_long_target");
    // The shell runs exec only once the test has seen it, however long the machine takes.
    const fs::path go = folder.path / "go";
    const child_guard child = testing::start_victim(
        {"-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; exec '" +
                   target.string() + "' sleep"},
        shell);

    const auto before = platform::enumerate_processes();
    const process_entry* entry = find(before, child.pid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "corvane_exec_long_shell");
    EXPECT_EQ(entry->executable, shell.string());
    testing::write_file(go, "");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto after = platform::enumerate_processes();
        entry = find(after, child.pid);
        ASSERT_NE(entry, nullptr);
        if (entry->name != "corvane_exec_long_shell") {
            EXPECT_EQ(entry->name, "corvane_exec_long_target");
            EXPECT_EQ(entry->executable, target.string());
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the shell never ran exec";
    }
}

// The /proc/<pid>/stat files this test process holds open, by pid, each with whether it is
// closed on exec.
std::vector<std::pair<pid_t, bool>> open_stat_files() {
    std::vector<std::pair<pid_t, bool>> files;
    for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = fs::read_symlink(item.path(), failed).string();
        int pid = 0;
        char rest[8] = {};
        if (failed || std::sscanf(target.c_str(), "/proc/%d/%7s", &pid, rest) != 2 ||
            std::string(rest) != "stat") {
            continue;
        }
        const int flags = ::fcntl(std::stoi(item.path().filename().string()), F_GETFD);
        files.emplace_back(pid, flags >= 0 && (flags & FD_CLOEXEC) != 0);
    }
    return files;
}

bool holds_stat_file(pid_t pid) {
    const auto files = open_stat_files();
    return std::any_of(files.begin(), files.end(),
                       [pid](const auto& file) { return file.first == pid; });
}

// Listings keep each process's stat file open for the next one; those files must never reach a
// program we start, and must go with their process.
TEST(processes_linux, kept_stat_files_are_private_and_go_with_their_process) {
    if (const auto why = testing::lacks_room_for_kept_files()) GTEST_SKIP() << *why;
    child_guard child = testing::start_victim();
    platform::enumerate_processes();
    ASSERT_NE(find(platform::enumerate_processes(), child.pid), nullptr);
    ASSERT_TRUE(holds_stat_file(child.pid));
    for (const auto& [pid, closed_on_exec] : open_stat_files()) {
        EXPECT_TRUE(closed_on_exec) << "stat file of " << pid;
    }

    const pid_t gone = child.pid;
    child.end();
    EXPECT_EQ(find(platform::enumerate_processes(), gone), nullptr);
    EXPECT_FALSE(holds_stat_file(gone));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Sets the soft limit on descriptors for one test and puts the old one back.
struct descriptor_limit {
    rlimit saved{};
    explicit descriptor_limit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        set(soft);
    }
    void set(rlim_t soft) const {
        const rlimit lowered{.rlim_cur = soft, .rlim_max = saved.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;
    ~descriptor_limit() {
        ::setrlimit(RLIMIT_NOFILE, &saved);
        platform::procfs::set_descriptor_reserve(1024);
    }
};

// Kept files take only what the reserve for everything else leaves, and once the limit is met
// they are given up before a read fails.
TEST(processes_linux, kept_files_leave_the_reserve_and_go_when_the_limit_is_met) {
    std::vector<child_guard> children;
    for (int i = 0; i < 80; ++i) children.push_back(testing::start_victim());
    constexpr std::size_t reserve = 600;
    platform::procfs::set_descriptor_reserve(reserve);
    const std::size_t before = open_descriptors();
    // Room for one descriptor for each process here and a few more, so that the longest-living
    // ones, which keep theirs first, include this test's children however busy the machine is;
    // too few for DESCRIPTORS_PER_KEPT_PROCESS a process.
    const std::size_t budget = testing::processes_on_the_machine() + 40;
    const rlim_t limit = before + reserve + budget;
    rlimit hard{};
    ::getrlimit(RLIMIT_NOFILE, &hard);
    if (limit > hard.rlim_max) GTEST_SKIP() << "the descriptor limit cannot hold " << limit;
    const descriptor_limit lowered(limit);
    platform::enumerate_processes();
    const auto listed = platform::enumerate_processes();
    const std::size_t kept = open_stat_files().size();
    EXPECT_GE(limit - open_descriptors(), reserve - before);
    // Only stat files are kept, for more processes, and the owner of a kept one is still read.
    EXPECT_GT(kept, budget / platform::procfs::DESCRIPTORS_PER_KEPT_PROCESS);
    ASSERT_TRUE(holds_stat_file(children.front().pid));
    const process_entry* first = find(listed, children.front().pid);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->username, std::string(::getpwuid(::geteuid())->pw_name));

    // No room left for the listing's own reads (open_descriptors counts its folder, which the
    // listing's /proc folder then takes).
    child_guard late = testing::start_victim();
    lowered.set(open_descriptors());
    const auto entries = platform::enumerate_processes();
    for (const pid_t pid : {children.front().pid, late.pid}) {
        const process_entry* entry = find(entries, pid);
        ASSERT_NE(entry, nullptr) << pid;
        EXPECT_TRUE(entry->resident_bytes) << pid;
        EXPECT_EQ(entry->name, "test_child") << pid;
    }
    EXPECT_LT(open_stat_files().size(), kept);
}

// A kept stat file reads its own process only: a successor on the same id is listed with its
// own identity and figures, never the first holder's.
TEST(processes_linux_alone, a_successor_on_a_kept_id_is_listed_as_itself) {
    if (!testing::can_steer_pids()) GTEST_SKIP() << "needs root and the kernel's pid cursor";
    if (const auto why = testing::lacks_room_for_kept_files()) GTEST_SKIP() << *why;
    const testing::pid_cursor_restorer restore;
    const temp_folder folder;
    const fs::path first_program = child_copy(folder, "corvane_first_holder");
    const fs::path successor_program = child_copy(folder, "corvane_successor_holder");
    child_guard first = testing::start_victim({"sleep"}, first_program);
    const pid_t id = first.pid;
    platform::enumerate_processes();
    const auto before = platform::enumerate_processes();
    const process_entry* held = find(before, id);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(holds_stat_file(id));

    first.end();
    // Start ticks count hundredths of a second: let the successor's differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const child_guard successor = testing::spawn_on_id(
        id, [&] { return testing::start_victim({"sleep"}, successor_program); });
    if (successor.pid != id) GTEST_SKIP() << "the id was not reused";

    const auto after = platform::enumerate_processes();
    const process_entry* entry = find(after, id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "corvane_successor_holder");
    EXPECT_EQ(entry->executable, successor_program.string());
    ASSERT_TRUE(entry->create_time);
    EXPECT_GT(*entry->create_time, *held->create_time);
}

// The owner comes from the kept folder descriptor: a process that changes its uid while it runs
// is listed with its new owner at the very next listing.
TEST(processes_linux, a_uid_change_shows_at_the_next_listing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a child's uid";
    if (const auto why = testing::lacks_room_for_kept_files()) GTEST_SKIP() << *why;
    constexpr uid_t nobody = 65534;
    const passwd* account = ::getpwuid(nobody);
    const std::string new_owner = account != nullptr ? account->pw_name : std::to_string(nobody);
    int go[2];
    int done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    child_guard child{::fork()};
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        char signal = 0;
        if (::read(go[0], &signal, 1) != 1 || ::setuid(nobody) != 0) ::_exit(1);
        if (::write(done[1], &signal, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    platform::enumerate_processes();
    const auto before = platform::enumerate_processes();
    const process_entry* entry = find(before, child.pid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->username, "root");
    ASSERT_TRUE(holds_stat_file(child.pid));

    char signal = 'u';
    ASSERT_EQ(::write(go[1], &signal, 1), 1);
    ASSERT_EQ(::read(done[0], &signal, 1), 1) << "the child could not change its uid";
    ::close(go[1]);
    ::close(done[0]);
    const auto after = platform::enumerate_processes();
    entry = find(after, child.pid);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->username, new_owner);
}

TEST(processes_linux, zombie_counts_as_gone) {
    child_guard child = testing::start_victim();
    ASSERT_TRUE(child.make_zombie());

    const auto entries = platform::enumerate_processes();
    const process_entry* entry = find(entries, child.pid);
    ASSERT_NE(entry, nullptr);
    ASSERT_FALSE(entry->cpu_seconds);
    EXPECT_EQ(entry->cpu_seconds.error().kind, failure_kind::gone);
    ASSERT_FALSE(entry->resident_bytes);
    EXPECT_EQ(entry->resident_bytes.error().kind, failure_kind::gone);
    EXPECT_FALSE(entry->name);
    EXPECT_FALSE(entry->executable);
    EXPECT_FALSE(entry->create_time);

    bool asked = false;
    const auto result = platform::terminate_if(child.pid, [&](const process_facts&) {
        asked = true;
        return true;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, failure_kind::gone);
    EXPECT_FALSE(asked);
}

// The state letter of `pid` in its stat line, '?' once it cannot be read.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line(std::istreambuf_iterator<char>(in), {});
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// A main thread that called pthread_exit shows Z while another thread runs on: that process is
// alive, listed with its figures and program, and can be ended.
TEST(processes_linux, a_process_whose_main_thread_ended_is_alive) {
    const fs::path program = testing::child_program();
    child_guard child = testing::start_victim({"leaderless"}, program);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state_of(child.pid) != 'Z') {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main thread never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const auto entries = platform::enumerate_processes();
    const process_entry* entry = find(entries, child.pid);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->cpu_seconds);
    ASSERT_TRUE(entry->resident_bytes);
    EXPECT_GT(*entry->resident_bytes, 0u);
    EXPECT_EQ(entry->name, "test_child");
    EXPECT_EQ(entry->executable, fs::canonical(program).string());

    process_facts seen;
    const auto sent = platform::terminate_if(child.pid, [&](const process_facts& facts) {
        seen = facts;
        return true;
    });
    ASSERT_TRUE(sent) << sent.error().detail;
    EXPECT_TRUE(*sent);
    EXPECT_EQ(seen.executable, entry->executable);
    EXPECT_EQ(seen.create_time, entry->create_time);
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(processes_linux, terminate_if_signals_only_when_approved) {
    child_guard child = testing::start_victim();
    const auto entries = platform::enumerate_processes();
    const process_entry* entry = find(entries, child.pid);
    ASSERT_NE(entry, nullptr);

    process_facts seen;
    const auto refused = platform::terminate_if(child.pid, [&](const process_facts& facts) {
        seen = facts;
        return false;
    });
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(seen.name, "test_child");
    EXPECT_EQ(seen.create_time, entry->create_time);
    EXPECT_TRUE(seen.same_instance);
    EXPECT_EQ(seen.executable, entry->executable);
    EXPECT_FALSE(seen.marked_critical);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(child.running());

    const auto sent = platform::terminate_if(child.pid, [](const process_facts&) { return true; });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(*sent);
    const int status = child.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(processes_linux, terminate_if_without_a_process_asks_nothing) {
    child_guard ended = testing::start_victim();
    const pid_t reaped = ended.pid;
    ended.end();
    struct row {
        platform::pid_type pid;
        failure_kind kind;
    };
    const std::vector<row> rows = {
        {reaped, failure_kind::gone},
        {0, failure_kind::other},
        {-1, failure_kind::other},
        {(platform::pid_type{1} << 32) + 1, failure_kind::other},  // pid 1 once cut to 32 bits
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pid);
        bool asked = false;
        const auto result = platform::terminate_if(r.pid, [&](const process_facts&) {
            asked = true;
            return true;
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, r.kind);
        EXPECT_FALSE(asked);
    }
}

// The request goes through the handle opened first, so a process that inherits the id
// between the checks and the signal is never hit.
TEST(processes_linux_alone, terminate_if_never_signals_a_successor_on_the_same_id) {
    if (!testing::can_steer_pids()) GTEST_SKIP() << "needs root and the kernel's pid cursor";
    const testing::pid_cursor_restorer restore;
    child_guard first = testing::start_victim();
    const pid_t id = first.pid;
    child_guard successor;
    const auto result = platform::terminate_if(id, [&](const process_facts&) {
        first.end();
        successor = testing::spawn_on_id(id, [] { return testing::start_victim(); });
        return true;
    });
    if (successor.pid != id) GTEST_SKIP() << "the id was not reused";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, failure_kind::gone);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(successor.running());
}

// A child put on `id` with clone3's set_tid, which waits until it is ended; -1 when the kernel
// refuses (no rights over the pid namespace, the id taken, a kernel before 5.5).
pid_t clone_on_id(pid_t id) {
    pid_t wanted = id;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
    args.set_tid_size = 1;
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return static_cast<pid_t>(pid);
}

// A successor started on a listed id within the same clock tick has the listed name and start
// time; the stat file the listing kept still tells it apart, so it is never asked about or hit.
// set_tid takes the id without moving the kernel's pid cursor, so other tests may run beside.
TEST(processes_linux, terminate_if_tells_a_successor_from_the_kept_instance) {
    child_guard first = testing::start_victim();
    const pid_t id = first.pid;
    platform::enumerate_processes();
    if (!holds_stat_file(id)) GTEST_SKIP() << "no descriptor left to keep the child's stat file";
    first.end();
    const child_guard successor{clone_on_id(id)};
    if (successor.pid != id) GTEST_SKIP() << "clone3 could not put a child on a chosen id";

    bool asked = false;
    const auto result = platform::terminate_if(id, [&](const process_facts&) {
        asked = true;
        return true;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, failure_kind::gone);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(successor.running());

    // Once a listing has seen the successor, it is the listed instance.
    platform::enumerate_processes();
    const auto refused = platform::terminate_if(id, [](const process_facts&) { return false; });
    ASSERT_TRUE(refused) << refused.error().detail;
}

// The start of `pid` in clock ticks since boot, from its stat line; 0 when it cannot be read.
unsigned long long start_ticks_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line(std::istreambuf_iterator<char>(in), {});
    const auto fields = platform::procfs::parse_stat(line);
    return fields ? fields->start_ticks : 0;
}

// Where descriptors run short the processes that live longest keep them: a young process on a
// low id, listed before the older ones, gives its file up to them.
TEST(processes_linux, kept_files_go_to_the_processes_that_live_longest) {
    // Its id, below those of the old ones, is freed for the young one.
    child_guard placeholder = testing::start_victim();
    std::vector<child_guard> old;
    for (int i = 0; i < 12; ++i) old.push_back(testing::start_victim());
    const pid_t free_id = placeholder.pid;
    placeholder.end();
    // The young one must start at least a tick after the old ones.
    const auto last_old = start_ticks_of(old.back().pid);
    child_guard young;
    for (int attempt = 0; attempt < 1000 && young.pid < 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        child_guard probe{clone_on_id(free_id)};
        if (probe.pid != free_id) GTEST_SKIP() << "clone3 could not put a child on a chosen id";
        if (start_ticks_of(probe.pid) > last_old) young = std::move(probe);
    }
    ASSERT_EQ(young.pid, free_id);

    // Room for the stat files of the old ones only, one descriptor each.
    constexpr std::size_t reserve = 200;
    platform::procfs::set_descriptor_reserve(reserve);
    const descriptor_limit lowered(reserve + old.size());
    platform::enumerate_processes();
    platform::enumerate_processes();
    EXPECT_FALSE(holds_stat_file(young.pid));
    EXPECT_EQ(open_stat_files().size(), old.size());
}

TEST(processes_linux, machine_figures) {
    EXPECT_EQ(platform::total_memory_bytes(),
              static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                  static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

// The own id names this very program in the listing, and the id Linux protects of its own names
// a process with no parent: the init process, whose end takes the system down (here, the
// test's own pid namespace).
TEST(processes_linux, own_and_protected_ids_name_this_program_and_init) {
    const auto entries = platform::enumerate_processes();
    const process_entry* own = find(entries, static_cast<pid_t>(platform::current_pid()));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->executable, fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(safety::is_protected_id(platform::current_pid()));
    constexpr platform::pid_type init = 1;
    ASSERT_TRUE(safety::is_protected_id(init));
    EXPECT_NE(find(entries, static_cast<pid_t>(init)), nullptr);
    std::string stat;
    std::getline(std::ifstream("/proc/1/stat"), stat);
    int parent = -1;
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &parent), 1) << stat;
    EXPECT_EQ(parent, 0) << stat;
}

}  // namespace
}  // namespace corvane
