// Processes on Linux from /proc, ended through a pidfd; errno becomes a failure here only.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <queue>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/instance_files_linux.hpp"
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

bool ended_task(char state) {
    return state == 'Z' || state == 'X';
}

// A zombie, or a process the kernel is already tearing down: no thread of it is alive. A main
// thread that called pthread_exit shows Z while its other threads run on, and the thread count
// then still counts them.
bool ended(const procfs::stat_fields& stat) {
    return ended_task(stat.state) && stat.threads <= 1;
}

// The main thread has gone while others run: memory, layout and program file are read through
// one of those, since the main thread no longer holds them.
bool leader_gone(const procfs::stat_fields& stat) {
    return ended_task(stat.state) && stat.threads > 1;
}

std::unexpected<failure> ended_failure(pid_type pid) {
    return fail(failure_kind::gone, ESRCH, "process " + std::to_string(pid) + " has ended");
}

// Where one process's files are read: in the termination check below its own folder, where
// every read must reach that one process; in a listing below /proc, one lookup cheaper; for a
// process whose main thread has gone, below the folder of a thread still running.
struct process_files {
    int at_fd = -1;
    pid_type pid = 0;
    std::array<char, 48> prefix{};  // "", "<pid>/" or "<pid>/task/<tid>/"
    std::size_t prefix_size = 0;
};

void append(process_files& where, std::string_view text) {
    std::copy(text.begin(), text.end(), where.prefix.data() + where.prefix_size);
    where.prefix_size += text.size();
}

void append(process_files& where, pid_type id) {
    char* const at = where.prefix.data() + where.prefix_size;
    where.prefix_size =
        static_cast<std::size_t>(std::to_chars(at, at + 20, id).ptr - where.prefix.data());
}

process_files in_folder(int folder, pid_type pid) {
    return {.at_fd = folder, .pid = pid};
}

process_files below_proc(int proc_fd, pid_type pid) {
    process_files where{.at_fd = proc_fd, .pid = pid};
    append(where, pid);
    append(where, "/");
    return where;
}

std::array<char, 64> path_of(const process_files& where, std::string_view file) {
    std::array<char, 64> path{};
    const char* const prefix_end = where.prefix.data() + where.prefix_size;
    std::copy(file.begin(), file.end(), std::copy(where.prefix.data(), prefix_end, path.data()));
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

double start_time(const procfs::stat_fields& stat) {
    return procfs::start_seconds(stat.start_ticks);
}

bool kernel_thread(const procfs::stat_fields& stat) {
    return (stat.flags & procfs::kernel_thread_flag) != 0;
}

// The kernel cuts a program's name to 15 bytes; like psutil, take the full one from the program
// file or else the first argument when it begins with the cut name, so that long names still
// meet the classification tables. Kernel threads have their whole name in comm already.
bool name_is_cut(const procfs::stat_fields& stat) {
    return stat.comm.size() == procfs::comm_limit && !kernel_thread(stat);
}

// The full name of a process whose name is cut, from its first argument; the cut name when the
// arguments cannot be read or do not begin with it.
std::string name_from_arguments(const procfs::stat_fields& stat, const process_files& where) {
    std::array<char, 4096> buffer;
    const auto got = procfs::read_at(where.at_fd, path_of(where, "cmdline").data(), buffer);
    if (!got) return std::string(stat.comm);
    return std::string(
        procfs::name_from_arguments({buffer.data(), *got}, stat.comm).value_or(stat.comm));
}

std::string process_name(const procfs::stat_fields& stat,
                         std::optional<std::string_view> from_program, const process_files& where) {
    if (!name_is_cut(stat)) return std::string(stat.comm);
    if (from_program) return std::string(*from_program);
    return name_from_arguments(stat, where);
}

// A thread of the process that still runs, below its folder: for a process whose main thread
// has gone, the only way to its memory and program file. Nothing when none is left.
std::optional<process_files> running_thread(const process_files& where) {
    const auto opened = procfs::open_at(where.at_fd, path_of(where, "task").data());
    if (!opened) return std::nullopt;
    const std::unique_ptr<DIR, dir_closer> tasks{::fdopendir(*opened)};
    if (!tasks) {
        ::close(*opened);
        return std::nullopt;
    }
    stat_buffer buffer;
    while (const dirent* item = ::readdir(tasks.get())) {
        const std::string_view name = item->d_name;
        pid_type tid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), tid);
        if (error != std::errc{} || end != name.data() + name.size() || tid == where.pid) continue;
        process_files thread = where;
        append(thread, "task/");
        append(thread, tid);
        append(thread, "/");
        const auto stat = read_stat(thread, buffer);
        if (stat && !ended_task(stat->state)) return thread;
    }
    return std::nullopt;
}

// What the main thread of a leaderless process no longer shows, taken from a running thread:
// its resident set and memory layout. Nothing when no thread runs any more.
std::optional<process_files> adopt_running_thread(const process_files& where,
                                                  procfs::stat_fields& stat) {
    auto thread = running_thread(where);
    if (!thread) return std::nullopt;
    stat_buffer buffer;
    const auto thread_stat = read_stat(*thread, buffer);
    if (!thread_stat) return std::nullopt;
    stat.resident_pages = thread_stat->resident_pages;
    stat.layout = thread_stat->layout;
    return thread;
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

// The state of one listing: the /proc folder, the kept stat files the previous listing left
// (met in ascending pid order) and those carried on to the next, and the program facts of the
// instances the previous listing saw beside those this one sees. Whatever is not carried on is
// closed and the rest handed back, on every way out of the listing.
struct listing_pass {
    int proc_fd = -1;
    procfs::stat_table previous = procfs::lend_stat_files();
    std::size_t kept_cursor = 0;
    procfs::stat_table next;
    std::size_t budget = procfs::kept_descriptor_budget();  // descriptors
    std::size_t used = 0;                                   // by the files in `next`
    bool folders_kept = true;  // DESCRIPTORS_PER_KEPT_PROCESS each, or only the stat file
    bool all_fit = false;      // every process keeps its files: nothing to choose between
    // The facts' figure files too, carried on where read_figures opened them.
    bool figures_kept = true;
    // The entries of `next` by start, youngest on top: the first to give up their files when
    // the budget is full and an older process comes.
    std::priority_queue<std::pair<unsigned long long, std::size_t>> youngest;
    std::shared_ptr<const procfs::program_table> known = procfs::known_programs();
    std::size_t known_cursor = 0;
    procfs::program_table seen;
    std::optional<std::pair<uid_t, shared_text>> last_owner;  // the owner met last

    explicit listing_pass(int proc) : proc_fd(proc) {}
    listing_pass(const listing_pass&) = delete;
    listing_pass& operator=(const listing_pass&) = delete;
    ~listing_pass() {
        for (; kept_cursor < previous.size(); ++kept_cursor) {
            procfs::close_kept(previous[kept_cursor]);
        }
        std::erase_if(next, [](const procfs::kept_stat& kept) { return kept.fd < 0; });
        procfs::return_stat_files(std::move(next));
    }

    // The kept file of `pid`, taken out of the previous table; those of lower ids belong to
    // processes no longer listed and are closed.
    std::optional<procfs::kept_stat> take_kept(pid_type pid) {
        const procfs::stat_table& table = previous;
        for (; kept_cursor < table.size() && table[kept_cursor].pid < pid; ++kept_cursor) {
            procfs::close_kept(table[kept_cursor]);
        }
        if (kept_cursor == table.size() || table[kept_cursor].pid != pid) return std::nullopt;
        return table[kept_cursor++];
    }

    // The result of `open`, tried once more after the kept files were given up when the limit
    // on descriptors was met: they go before anything else fails.
    template <class Open>
    std::expected<int, int> opening(const Open& open) {
        auto opened = open();
        if (opened || (opened.error() != EMFILE && opened.error() != ENFILE)) return opened;
        for (; kept_cursor < previous.size(); ++kept_cursor) next.push_back(previous[kept_cursor]);
        std::erase_if(next, [](const procfs::kept_stat& kept) { return kept.fd < 0; });
        procfs::close_all_kept(next);
        youngest = {};
        budget = 0;
        used = 0;
        all_fit = false;
        return open();
    }

    // Where the budget cannot hold the folder and the stat file of every process, only the
    // stat file is kept, and more processes are read with one pread instead of two opens;
    // their owner then comes from a stat of the folder's path. Where it holds one for each, no
    // process need give its files up for another, so none is ranked by age. The facts' figure
    // files are carried on only where the budget holds them for every process beside the
    // listing's own, so that they never take the room of a stat file.
    void plan(std::size_t processes) {
        folders_kept = budget >= procfs::DESCRIPTORS_PER_KEPT_PROCESS * processes;
        all_fit = budget >= processes;
        figures_kept = budget >= (procfs::DESCRIPTORS_PER_KEPT_PROCESS +
                                  procfs::FIGURE_FILES_PER_KEPT_PROCESS) *
                                     processes;
    }

    // Carries `kept` on to the next listing, with only its stat file where folders are not
    // kept. When the budget is full the processes that live longest keep theirs: younger ones
    // kept so far give theirs up for an older one, and a younger one is closed.
    void carry(procfs::kept_stat kept) {
        if (!figures_kept) procfs::close_figure_files(kept);
        if (!folders_kept && kept.folder >= 0) {
            ::close(kept.folder);
            kept.folder = -1;
        }
        if (all_fit) {
            next.push_back(kept);
            return;
        }
        while (used + procfs::descriptors_of(kept) > budget && !youngest.empty() &&
               youngest.top().first > kept.start_ticks) {
            procfs::kept_stat& evicted = next[youngest.top().second];
            youngest.pop();
            used -= procfs::descriptors_of(evicted);
            procfs::close_kept(evicted);
            evicted.fd = -1;  // removed when the table is handed on
        }
        if (used + procfs::descriptors_of(kept) > budget) {
            procfs::close_kept(kept);
            return;
        }
        used += procfs::descriptors_of(kept);
        youngest.emplace(kept.start_ticks, next.size());
        next.push_back(kept);
    }

    // The owner of a kept process: from its kept folder, or else from the folder's path, which
    // names the same task as long as the stat line read after it shows the task still there.
    std::optional<uid_t> kept_owner(const procfs::kept_stat& kept) const {
        if (kept.folder >= 0) return owner_of(kept.folder);
        std::array<char, 24> name{};
        std::to_chars(name.data(), name.data() + name.size() - 1, kept.pid);
        struct stat owner {};
        if (::fstatat(proc_fd, name.data(), &owner, 0) != 0) return std::nullopt;
        return owner.st_uid;
    }

    // The stat line and owner of the process: through its kept files while the stat file still
    // reads the instance they were opened on, else from a fresh open whose files are kept while
    // the budget allows. Both files of a pair name one task, never a successor on its id, so the
    // owner is believed only when the stat line that follows it names the same instance.
    result<listed_stat> read_stat_of(const process_files& where, stat_buffer& buffer) {
        if (const auto kept = take_kept(where.pid)) {
            const auto owner = kept_owner(*kept);
            const auto fields = stat_from(where, buffer, procfs::read_from_start(kept->fd, buffer));
            // The start time cannot change for one task; checked all the same, as a wrong match
            // would list one process with another's figures.
            if (fields && fields->start_ticks == kept->start_ticks) {
                carry(*kept);
                return listed_stat{*fields, owner};
            }
            // Its process has gone (ESRCH), yet the id may already name a new one: read afresh.
            procfs::close_kept(*kept);
        }
        const auto folder_opened = opening([&] { return procfs::open_folder(proc_fd, where.pid); });
        if (!folder_opened) {
            return fail_errno(folder_opened.error(), "open " + proc_path(where.pid));
        }
        fd_guard folder{*folder_opened};
        const auto owner = owner_of(folder.fd);
        const auto opened = opening([&] { return procfs::open_at(folder.fd, "stat"); });
        if (!opened) return fail_errno(opened.error(), "read " + proc_path(where.pid, "stat"));
        fd_guard file{*opened};
        const auto fields = stat_from(where, buffer, procfs::read_from_start(file.fd, buffer));
        if (!fields) return std::unexpected(fields.error());
        carry({where.pid, fields->start_ticks, folders_kept ? std::exchange(folder.fd, -1) : -1,
               std::exchange(file.fd, -1)});
        return listed_stat{*fields, owner};
    }

    // The program facts of a process instance: the previous listing's when it saw this very
    // instance, else read now; kept for the next listing, but only with a complete layout, as
    // one mid-exec or exiting cannot be told from its next run. None when the layout is hidden:
    // the program file link would be refused. A name taken from the arguments is never kept,
    // since a program may rewrite them without an exec.
    std::shared_ptr<const procfs::known_program> program_of(const process_files& where,
                                                            const procfs::stat_fields& stat) {
        if (kernel_thread(stat) || procfs::layout_hidden(stat)) return nullptr;
        const bool keep = procfs::layout_complete(stat);
        const procfs::instance_key key{where.pid, stat.start_ticks, stat.layout};
        auto program = keep ? procfs::find_program(*known, known_cursor, key, stat.comm) : nullptr;
        if (!program) {
            auto executable = procfs::read_executable(where.at_fd, path_of(where, "exe").data());
            // A failed read is not kept, so the next listing tries again.
            if (!executable) return nullptr;
            const auto extended = stat.comm.size() == procfs::comm_limit
                                      ? procfs::extended_name(*executable, stat.comm)
                                      : std::nullopt;
            std::string name(extended.value_or(stat.comm));
            program = std::make_shared<const procfs::known_program>(
                procfs::known_program{key, std::move(*executable), std::move(name)});
        }
        if (keep) seen.push_back(program);
        return program;
    }

    // The account name of `uid`: asked for once for each run of processes with one owner.
    const shared_text& owner_name(uid_t uid) {
        if (!last_owner || last_owner->first != uid)
            last_owner.emplace(uid, procfs::account_name(uid));
        return last_owner->second;
    }

    // The name the enumeration gives a process: the cut name or the full one its program facts
    // hold, or else one made for this listing.
    static shared_text name_of(const procfs::stat_fields& stat,
                               const std::shared_ptr<const procfs::known_program>& program,
                               const process_files& where) {
        if (program &&
            (!name_is_cut(stat) || procfs::extended_name(program->executable, stat.comm))) {
            return {program, program->name};
        }
        if (!name_is_cut(stat)) return shared_text(std::string(stat.comm));
        return shared_text(name_from_arguments(stat, where));
    }

    // One process, written over `entry`; false when the process ended before its stat line
    // could be read.
    bool inspect(pid_type pid, process_entry& entry) {
        process_files where = below_proc(proc_fd, pid);
        const auto figures_fail = [&entry, pid](const failure& why) {
            entry = process_entry{};
            entry.pid = pid;
            entry.cpu_seconds = std::unexpected(why);
            entry.resident_bytes = std::unexpected(why);
        };

        stat_buffer buffer;
        auto listed = read_stat_of(where, buffer);
        if (!listed) {
            if (listed.error().kind == failure_kind::gone) return false;
            figures_fail(listed.error());
            return true;
        }
        procfs::stat_fields& stat = listed->fields;
        if (leader_gone(stat)) {
            auto thread = adopt_running_thread(where, stat);
            if (!thread) {
                figures_fail(ended_failure(pid).error());
                return true;
            }
            where = *thread;
        }
        if (ended(stat)) {
            figures_fail(ended_failure(pid).error());
            return true;
        }

        entry.pid = pid;
        entry.username = listed->owner ? owner_name(*listed->owner) : shared_text();
        entry.stopped = stat.state == 'T' || stat.state == 't';
        entry.create_time = start_time(stat);
        entry.parent_pid =
            stat.parent != 0 ? std::optional(static_cast<pid_type>(stat.parent)) : std::nullopt;
        entry.cpu_seconds = static_cast<double>(stat.user_ticks + stat.system_ticks) /
                            static_cast<double>(procfs::clock_ticks());
        entry.resident_bytes =
            stat.resident_pages * static_cast<std::uint64_t>(procfs::page_size());

        const auto program = program_of(where, stat);
        entry.executable = program ? shared_text(program, program->executable) : shared_text();
        entry.name = name_of(stat, program, where);
        return true;
    }
};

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

// Opens the folder of `pid` into `dir` and reads the stat line through it; a process none of
// whose threads is alive counts as gone.
result<procfs::stat_fields> open_live_stat(pid_type pid, fd_guard& dir, stat_buffer& buffer) {
    dir.fd = ::open(proc_path(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return fail_errno(errno, "open " + proc_path(pid));
    const auto stat = read_stat(in_folder(dir.fd, pid), buffer);
    if (!stat) return std::unexpected(stat.error());
    if (ended(*stat)) return ended_failure(pid);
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

std::vector<process_entry> enumerate_processes(std::vector<process_entry> reused) {
    const std::unique_ptr<DIR, dir_closer> proc{::opendir("/proc")};
    if (!proc) throw std::system_error(errno, std::generic_category(), "open /proc");
    const std::vector<pid_type> ids = process_ids(proc.get());
    listing_pass pass(::dirfd(proc.get()));
    pass.seen.reserve(ids.size());
    pass.plan(ids.size());
    pass.next.reserve(std::min(ids.size(), pass.budget));
    std::vector<process_entry> entries = std::move(reused);
    // Room for an eighth more, so that a few processes more next time move no entry.
    if (entries.capacity() < ids.size()) entries.reserve(ids.size() + ids.size() / 8);
    std::size_t listed = 0;
    for (const pid_type pid : ids) {
        if (listed == entries.size()) entries.emplace_back();
        if (pass.inspect(pid, entries[listed])) ++listed;
    }
    entries.resize(listed);
    procfs::remember_programs(std::move(pass.seen));
    return entries;
}

namespace {

// Held back for make_room_for_connection: with it closed, one connection can be accepted and
// refused when no other descriptor is left.
int& spare_descriptor() {
    static int spare = -1;
    return spare;
}

// A termination check opens a pidfd, the process folder and its stat, and looks at a thread
// folder; a listing opens a folder and a file; an asset, the health probe and the log one each.
constexpr std::size_t DESCRIPTORS_PER_THREAD = 4;
// Standard streams, the log, the listener, the event loop's own, the spare and /proc itself.
constexpr std::size_t OWN_DESCRIPTORS = 64;

}  // namespace

void reserve_descriptors(std::size_t connections, std::size_t threads) {
    procfs::set_descriptor_reserve(connections + threads * DESCRIPTORS_PER_THREAD +
                                   OWN_DESCRIPTORS);
    spare_descriptor() = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool make_room_for_connection(std::intptr_t native_listener) {
    if (procfs::give_up_kept_files()) return true;
    int& spare = spare_descriptor();
    if (spare < 0) return false;
    ::close(spare);
    const int refused = ::accept4(static_cast<int>(native_listener), nullptr, nullptr,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (refused >= 0) {
        // A reset, not an orderly close: the client learns at once that nothing will answer.
        const linger reset{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(refused, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(refused);
    }
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return refused >= 0;
}

pid_type current_pid() {
    return ::getpid();
}

// pid_max is one more than the largest id the kernel hands out.
bool is_valid_pid(pid_type pid) {
    return pid > 0 && pid < pid_limit();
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
    auto stat = open_live_stat(pid, dir, buffer);
    if (!stat) return std::unexpected(stat.error());
    // Name and start time cannot tell a successor that started within the same clock tick from
    // the instance a listing showed; the stat file that listing kept of it can, as it reads
    // that one task only. Looked at after the handle was opened, so the handle cannot be the
    // successor's unless this says so.
    if (procfs::kept_instance_runs(pid) == false) return ended_failure(pid);
    process_files where = in_folder(dir.fd, pid);
    if (leader_gone(*stat)) {
        const auto thread = adopt_running_thread(where, *stat);
        if (!thread) return ended_failure(pid);
        where = *thread;
    }

    process_facts facts;
    facts.create_time = start_time(*stat);
    if (::pidfd_send_signal(handle.fd, 0, nullptr, 0) == 0) {
        facts.same_instance = true;
    } else {
        failure why = from_errno(errno, "probe process " + std::to_string(pid));
        if (why.kind != failure_kind::gone) return std::unexpected(std::move(why));
    }
    if (facts.same_instance) {
        auto executable = procfs::read_executable(where.at_fd, path_of(where, "exe").data());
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
    constexpr std::size_t limit = 256 * 1024;
    auto read = procfs::read_instance_file(pid, "cmdline", limit);
    if (!read) return std::unexpected(std::move(read.error()));
    std::string& text = read->text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::ranges::replace(text, '\0', ' ');
    return command_line_read{.create_time = read->create_time, .text = std::move(text)};
}

namespace procfs {

result<instance_file> read_instance_file(pid_type pid, const char* file, std::size_t limit) {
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
    // The kernel gives at most a page per read of files such as cmdline, so it is read until
    // its end.
    const auto opened = open_at(dir.fd, file);
    if (!opened) return fail_errno(opened.error(), "open " + proc_path(pid, file));
    const fd_guard opened_file{*opened};
    instance_file read{.create_time = start_time(*stat), .text = {}};
    std::array<char, 4096> chunk;
    while (read.text.size() < limit) {
        const ssize_t got = ::read(opened_file.fd, chunk.data(), chunk.size());
        if (got < 0) return fail_errno(errno, "read " + proc_path(pid, file));
        if (got == 0) break;
        read.text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (read.text.size() > limit) read.text.resize(limit);
    return read;
}

}  // namespace procfs

}  // namespace corvane::platform
