// Processes on Linux from /proc, ended through a pidfd; errno becomes a failure here only.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
extern "C" {
#include <sys/pidfd.h>  // glibc 2.36 declares these without C linkage for C++
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/proc_files_linux.hpp"
#include "platform/processes.hpp"
#include "platform/program_cache_linux.hpp"

namespace corvane::platform {
namespace {

using procfs::fd_guard;

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The one mapping of errno onto the three kinds of process query failure.
failure from_errno(int code, std::string detail) {
    switch (code) {
        case ENOENT:
        case ESRCH: return {failure_kind::gone, code, std::move(detail)};
        case EPERM:
        case EACCES: return {failure_kind::access_denied, code, std::move(detail)};
        default: return {failure_kind::other, code, std::move(detail)};
    }
}

std::unexpected<failure> fail_errno(int code, std::string detail) {
    return std::unexpected(from_errno(code, std::move(detail)));
}

std::string proc_path(pid_type pid, std::string_view file = {}) {
    std::string path = "/proc/" + std::to_string(pid);
    if (!file.empty()) path.append("/").append(file);
    return path;
}

// A zombie, or a task the kernel is already tearing down.
bool ended(char state) {
    return state == 'Z' || state == 'X';
}

std::unexpected<failure> ended_failure(pid_type pid) {
    return fail(failure_kind::gone, ESRCH, "process " + std::to_string(pid) + " has ended");
}

// Where one process's files are read: in the termination check below its own folder, where
// every read must reach that one process; in a listing below /proc, one lookup cheaper.
struct process_files {
    int at_fd = -1;
    pid_type pid = 0;
    bool below_proc = false;  // paths then begin with "<pid>/"
};

std::array<char, 48> path_of(const process_files& where, std::string_view file) {
    std::array<char, 48> path{};
    char* at = path.data();
    if (where.below_proc) {
        at = std::to_chars(at, at + 24, where.pid).ptr;
        *at++ = '/';
    }
    std::copy(file.begin(), file.end(), at);
    return path;
}

// Room for the longest stat line: a 64-byte kernel thread name and 52 numbers.
using stat_buffer = std::array<char, 2048>;

// The stat line that `got` read into `buffer`; the fields point into `buffer`.
result<procfs::stat_fields> stat_from(const process_files& where, const stat_buffer& buffer,
                                      std::expected<std::size_t, int> got) {
    if (!got) return fail_errno(got.error(), "read " + proc_path(where.pid, "stat"));
    auto fields = *got < buffer.size() ? procfs::parse_stat({buffer.data(), *got}) : std::nullopt;
    if (!fields) {
        return fail(failure_kind::other, EIO,
                    "unexpected format of " + proc_path(where.pid, "stat"));
    }
    return *fields;
}

// The stat line of the process, from a fresh open.
result<procfs::stat_fields> read_stat(const process_files& where, stat_buffer& buffer) {
    return stat_from(where, buffer,
                     procfs::read_at(where.at_fd, path_of(where, "stat").data(), buffer));
}

// The kept stat files during one listing: those the previous listing left, met in ascending pid
// order, and those carried on to the next. Whatever is not carried on is closed, and the rest is
// handed back, on every way out of the listing.
struct stat_files {
    std::optional<procfs::stat_table> previous = procfs::lend_stat_files();
    std::size_t cursor = 0;
    procfs::stat_table next;
    std::size_t budget = previous ? procfs::stat_file_budget() : 0;

    stat_files() = default;
    stat_files(const stat_files&) = delete;
    stat_files& operator=(const stat_files&) = delete;
    ~stat_files() {
        if (!previous) return;
        for (; cursor < previous->size(); ++cursor) procfs::close_kept((*previous)[cursor]);
        procfs::return_stat_files(std::move(next));
    }
};

// The kept file of `pid`, taken out of `files`; those of lower ids belong to processes no longer
// listed and are closed.
std::optional<procfs::kept_stat> take_kept(stat_files& files, pid_type pid) {
    if (!files.previous) return std::nullopt;
    const procfs::stat_table& table = *files.previous;
    for (; files.cursor < table.size() && table[files.cursor].pid < pid; ++files.cursor) {
        procfs::close_kept(table[files.cursor]);
    }
    if (files.cursor == table.size() || table[files.cursor].pid != pid) return std::nullopt;
    return table[files.cursor++];
}

// What a listing reads of one process through its folder descriptor.
struct listed_stat {
    procfs::stat_fields fields;
    std::optional<uid_t> owner;  // nothing when it could not be read
};

// The folder's owner is the effective uid, taken from the task's current credentials at every
// stat even when the process is not dumpable (fs/proc/base.c, pid_getattr and task_dump_owner),
// which makes it an exact source, and a cheaper one than the Uid line of "status". Once the
// task has gone the folder reads as root's, so this is read before the stat line, whose read
// then shows the task was still there.
std::optional<uid_t> owner_of(int folder) {
    struct stat owner {};
    if (::fstat(folder, &owner) != 0) return std::nullopt;
    return owner.st_uid;
}

// The stat line and owner of the process in a listing: through its kept files while the stat
// file still reads the instance they were opened on, else from a fresh open whose files are
// kept while the budget allows. Both files of a pair name one task, never a successor on its
// id, so the owner is believed only when the stat line that follows it names the same instance.
result<listed_stat> read_listed_stat(const process_files& where, stat_files& files,
                                     stat_buffer& buffer) {
    if (const auto kept = take_kept(files, where.pid)) {
        const auto owner = owner_of(kept->folder);
        const auto fields = stat_from(where, buffer, procfs::read_from_start(kept->fd, buffer));
        // The start time cannot change for one task; checked all the same, as a wrong match
        // would list one process with another's figures.
        if (fields && fields->start_ticks == kept->start_ticks) {
            files.next.push_back(*kept);
            return listed_stat{*fields, owner};
        }
        // Its process has gone (ESRCH), yet the id may already name a new one: read that afresh.
        procfs::close_kept(*kept);
    }
    const auto folder_opened = procfs::open_folder(where.at_fd, where.pid);
    if (!folder_opened) return fail_errno(folder_opened.error(), "open " + proc_path(where.pid));
    fd_guard folder{*folder_opened};
    const auto owner = owner_of(folder.fd);
    const auto opened = procfs::open_at(folder.fd, "stat");
    if (!opened) return fail_errno(opened.error(), "read " + proc_path(where.pid, "stat"));
    fd_guard file{*opened};
    const auto fields = stat_from(where, buffer, procfs::read_from_start(file.fd, buffer));
    if (!fields) return std::unexpected(fields.error());
    listed_stat listed{*fields, owner};
    if (files.next.size() < files.budget) {
        files.next.push_back({where.pid, fields->start_ticks, std::exchange(folder.fd, -1),
                              std::exchange(file.fd, -1)});
    }
    return listed;
}

double start_time(const procfs::stat_fields& stat) {
    return procfs::boot_time() +
           static_cast<double>(stat.start_ticks) / static_cast<double>(procfs::clock_ticks());
}

bool kernel_thread(const procfs::stat_fields& stat) {
    return (stat.flags & procfs::kernel_thread_flag) != 0;
}

// The kernel cuts a program's name to 15 bytes; like psutil, take the full one from the program
// file or else the first argument when it begins with the cut name, so that long names still
// meet the classification tables. Kernel threads have their whole name in comm already.
std::string process_name(const procfs::stat_fields& stat,
                         std::optional<std::string_view> from_program, const process_files& where) {
    if (stat.comm.size() != procfs::comm_limit || kernel_thread(stat)) {
        return std::string(stat.comm);
    }
    if (from_program) return std::string(*from_program);
    const auto arguments = path_of(where, "cmdline");
    if (auto from_arguments =
            procfs::name_from_arguments(where.at_fd, arguments.data(), stat.comm)) {
        return std::move(*from_arguments);
    }
    return std::string(stat.comm);
}

// The program facts of a process instance: the previous listing's when it saw this very
// instance, else read now; `seen` keeps them for the next listing, but only with a complete
// layout, as one mid-exec or exiting cannot be told from its next run. None when the layout
// is hidden: the program file link would be refused. A name taken from the arguments is
// never kept, since a program may rewrite them without an exec.
std::shared_ptr<const procfs::known_program> program_of(const process_files& where,
                                                        const procfs::stat_fields& stat,
                                                        const procfs::program_table& known,
                                                        std::size_t& cursor,
                                                        procfs::program_table& seen) {
    if (kernel_thread(stat) || procfs::layout_hidden(stat)) return nullptr;
    const bool keep = procfs::layout_complete(stat);
    procfs::instance_key key{where.pid, stat.start_ticks, stat.layout, std::string(stat.comm)};
    auto program = keep ? procfs::find_program(known, cursor, key) : nullptr;
    if (!program) {
        auto executable = procfs::read_executable(where.at_fd, path_of(where, "exe").data());
        // A failed read is not kept, so the next listing tries again.
        if (!executable) return nullptr;
        std::optional<std::string> long_name;
        if (key.comm.size() == procfs::comm_limit) {
            if (const auto name = procfs::extended_name(*executable, key.comm)) long_name = *name;
        }
        program = std::make_shared<const procfs::known_program>(
            procfs::known_program{std::move(key), std::move(*executable), std::move(long_name)});
    }
    if (keep) seen.push_back(program);
    return program;
}

// One process, read below /proc; nothing when it ended before its stat line could be read.
std::optional<process_entry> inspect(int proc_fd, pid_type pid, stat_files& files,
                                     const procfs::program_table& known, std::size_t& cursor,
                                     procfs::program_table& seen) {
    const process_files where{proc_fd, pid, true};
    process_entry entry;
    entry.pid = pid;
    const auto figures_fail = [&entry](const failure& why) {
        entry.cpu_seconds = std::unexpected(why);
        entry.resident_bytes = std::unexpected(why);
    };

    stat_buffer buffer;
    const auto listed = read_listed_stat(where, files, buffer);
    if (!listed) {
        if (listed.error().kind == failure_kind::gone) return std::nullopt;
        figures_fail(listed.error());
        return entry;
    }
    const procfs::stat_fields& stat = listed->fields;
    if (ended(stat.state)) {
        figures_fail(ended_failure(pid).error());
        return entry;
    }

    if (listed->owner) entry.username = procfs::account_name(*listed->owner);
    entry.create_time = start_time(stat);
    if (stat.parent != 0) entry.parent_pid = static_cast<pid_type>(stat.parent);
    entry.cpu_seconds = static_cast<double>(stat.user_ticks + stat.system_ticks) /
                        static_cast<double>(procfs::clock_ticks());
    entry.resident_bytes = stat.resident_pages * static_cast<std::uint64_t>(procfs::page_size());

    const auto program = program_of(where, stat, known, cursor, seen);
    std::optional<std::string_view> long_name;
    if (program) {
        entry.executable = program->executable;
        long_name = program->long_name;
    }
    entry.name = process_name(stat, long_name, where);
    return entry;
}

// The numeric entries of /proc, ascending.
std::vector<pid_type> process_ids(DIR* proc) {
    std::vector<pid_type> ids;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(proc);
        if (item == nullptr) break;
        const std::string_view name = item->d_name;
        pid_type id = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (error == std::errc{} && end == name.data() + name.size() && id > 0) ids.push_back(id);
    }
    if (errno != 0) throw std::system_error(errno, std::generic_category(), "read /proc");
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Opens the folder of `pid` into `dir` and reads the stat line through it; a zombie counts as
// gone.
result<procfs::stat_fields> open_live_stat(pid_type pid, fd_guard& dir, stat_buffer& buffer) {
    dir.fd = ::open(proc_path(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return fail_errno(errno, "open " + proc_path(pid));
    const auto stat = read_stat({dir.fd, pid, false}, buffer);
    if (!stat) return std::unexpected(stat.error());
    if (ended(stat->state)) return ended_failure(pid);
    return stat;
}

pid_type pid_limit() {
    static const pid_type limit = [] {
        constexpr pid_type kernel_limit = 4194304;  // PID_MAX_LIMIT on 64-bit systems
        std::array<char, 32> buffer{};
        const auto got = procfs::read_at(AT_FDCWD, "/proc/sys/kernel/pid_max", buffer);
        pid_type value = 0;
        if (got) std::from_chars(buffer.data(), buffer.data() + *got, value);
        return value > 0 ? value : kernel_limit;
    }();
    return limit;
}

}  // namespace

std::vector<process_entry> enumerate_processes() {
    const std::unique_ptr<DIR, dir_closer> proc{::opendir("/proc")};
    if (!proc) throw std::system_error(errno, std::generic_category(), "open /proc");
    const std::vector<pid_type> ids = process_ids(proc.get());
    const int proc_fd = ::dirfd(proc.get());

    const auto known = procfs::known_programs();
    procfs::program_table seen;
    seen.reserve(ids.size());
    std::size_t cursor = 0;
    stat_files files;
    files.next.reserve(std::min(ids.size(), files.budget));
    std::vector<process_entry> entries;
    entries.reserve(ids.size());
    for (const pid_type pid : ids) {
        if (auto entry = inspect(proc_fd, pid, files, *known, cursor, seen)) {
            entries.push_back(std::move(*entry));
        }
    }
    procfs::remember_programs(std::move(seen));
    return entries;
}

std::uint64_t total_memory_bytes() {
    std::array<char, 8192> buffer;
    const auto got = procfs::read_at(AT_FDCWD, "/proc/meminfo", buffer);
    if (!got) throw std::system_error(got.error(), std::generic_category(), "read /proc/meminfo");
    const std::string_view text(buffer.data(), *got);
    constexpr std::string_view key = "MemTotal:";
    const auto at = text.find(key);
    std::uint64_t kib = 0;
    if (at != std::string_view::npos) {
        const auto digits = text.find_first_not_of(' ', at + key.size());
        if (digits != std::string_view::npos) {
            std::from_chars(text.data() + digits, text.data() + text.size(), kib);
        }
    }
    if (kib == 0) {
        throw std::system_error(EIO, std::generic_category(), "no MemTotal in /proc/meminfo");
    }
    return kib * 1024;
}

pid_type current_pid() {
    return ::getpid();
}

// pid_max is one more than the largest id the kernel hands out.
bool is_valid_pid(pid_type pid) {
    return pid > 0 && pid < pid_limit();
}

std::span<const pid_type> system_protected_pids() {
    static constexpr std::array<pid_type, 1> init{1};
    return init;
}

result<bool> terminate_if(pid_type pid, const std::function<bool(const process_facts&)>& approve) {
    // A wider id would be cut to some other process's id on its way into pid_t.
    if (!is_valid_pid(pid)) {
        return fail(failure_kind::other, EINVAL,
                    "process id " + std::to_string(pid) + " out of range");
    }
    const fd_guard handle{::pidfd_open(static_cast<pid_t>(pid), 0)};
    if (handle.fd < 0) return fail_errno(errno, "open process " + std::to_string(pid));
    // Once the handle's process is known to have held the id past this open (the probe
    // below), the folder is that process's for good: reads through it fail when it is gone
    // and never reach a successor that inherits the id.
    fd_guard dir{-1};
    stat_buffer buffer;
    const auto stat = open_live_stat(pid, dir, buffer);
    if (!stat) return std::unexpected(stat.error());
    const process_files where{dir.fd, pid, false};

    process_facts facts;
    facts.create_time = start_time(*stat);
    if (::pidfd_send_signal(handle.fd, 0, nullptr, 0) == 0) {
        facts.same_instance = true;
    } else {
        failure why = from_errno(errno, "probe process " + std::to_string(pid));
        if (why.kind != failure_kind::gone) return std::unexpected(std::move(why));
    }
    if (facts.same_instance) {
        auto executable = procfs::read_executable(dir.fd, "exe");
        if (executable) {
            facts.executable = std::move(*executable);
        } else if (executable.error() != ENOENT) {  // ENOENT: a kernel thread has no program file
            return fail_errno(executable.error(), "read " + proc_path(pid, "exe"));
        }
    }
    facts.name = process_name(*stat, procfs::extended_name(facts.executable, stat->comm), where);
    if (!approve(facts)) return false;
    if (::pidfd_send_signal(handle.fd, SIGTERM, nullptr, 0) != 0) {
        return fail_errno(errno, "send SIGTERM to process " + std::to_string(pid));
    }
    return true;
}

result<command_line_read> read_command_line(pid_type pid) {
    if (!is_valid_pid(pid)) {
        return fail(failure_kind::other, EINVAL,
                    "process id " + std::to_string(pid) + " out of range");
    }
    // Both files are read below one folder descriptor, which stays bound to the task it was
    // opened on: a successor on the id can answer neither.
    fd_guard dir{-1};
    stat_buffer buffer;
    const auto stat = open_live_stat(pid, dir, buffer);
    if (!stat) return std::unexpected(stat.error());
    // The kernel gives at most a page per read of this file, so it is read until its end.
    const auto opened = procfs::open_at(dir.fd, "cmdline");
    if (!opened) return fail_errno(opened.error(), "open " + proc_path(pid, "cmdline"));
    const fd_guard file{*opened};
    command_line_read read{.create_time = start_time(*stat), .text = {}};
    constexpr std::size_t limit = 256 * 1024;
    std::array<char, 4096> chunk;
    while (read.text.size() < limit) {
        const ssize_t got = ::read(file.fd, chunk.data(), chunk.size());
        if (got < 0) return fail_errno(errno, "read " + proc_path(pid, "cmdline"));
        if (got == 0) break;
        read.text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    while (!read.text.empty() && read.text.back() == '\0') read.text.pop_back();
    std::ranges::replace(read.text, '\0', ' ');
    return read;
}

}  // namespace corvane::platform
