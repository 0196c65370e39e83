// The facts' figures on Linux: storage traffic from the io files of the process's threads,
// statm for RssAnon, and the VmSwap line of status only while the machine has swap in use. Read
// below the folder the listing keeps for the process, which names that one task; the process's
// own io file and statm are kept open beside it, and read with one pread each, where the
// descriptor budget holds them for every process.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/figure_files_linux.hpp"
#include "platform/figures.hpp"
#include "platform/proc_files_linux.hpp"
#include "platform/program_cache_linux.hpp"

namespace corvane::platform {
namespace {

using procfs::fd_guard;

// The stat files of the listing, borrowed for one pass and handed back on every way out.
struct borrowed_files {
    procfs::stat_table table = procfs::lend_stat_files();
    borrowed_files() = default;
    borrowed_files(const borrowed_files&) = delete;
    borrowed_files& operator=(const borrowed_files&) = delete;
    ~borrowed_files() { procfs::return_stat_files(std::move(table)); }
};

bool out_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// The io file of thread `tid`, below the process's task folder.
std::array<char, 32> thread_io_file(pid_type tid) {
    std::array<char, 32> file{};
    std::copy_n("/io", 3, std::to_chars(file.data(), file.data() + 20, tid).ptr);
    return file;
}

// Where one pass reads a process's files: the kept folder of the very instance, or else the
// process's folder by its path below /proc, which names whatever process holds the id now (a
// figure of a successor then counts against a baseline of another instance and reads as 0).
struct figure_pass {
    int proc_fd = -1;
    bool keep = false;  // the budget holds the figure files of every process
    bool swap_in_use = false;

    // `file` below the process's folder: the kept one, or else its path below /proc.
    struct folder_path {
        int at_fd = -1;
        std::array<char, 64> path{};
    };

    folder_path path_of(const procfs::kept_stat* kept, pid_type pid, std::string_view file) const {
        folder_path where;
        char* at = where.path.data();
        if (kept != nullptr && kept->folder >= 0) {
            where.at_fd = kept->folder;
        } else {
            where.at_fd = proc_fd;
            at = std::to_chars(at, at + 24, pid).ptr;
            *at++ = '/';
        }
        std::copy(file.begin(), file.end(), at);
        return where;
    }

    std::expected<int, int> open(const procfs::kept_stat* kept, pid_type pid,
                                 std::string_view file) {
        const folder_path where = path_of(kept, pid, file);
        const auto opened = procfs::open_at(where.at_fd, where.path.data());
        if (!opened && out_of_descriptors(opened.error())) keep = false;
        return opened;
    }

    // `file` through a descriptor opened for this read alone.
    std::expected<std::size_t, int> read_once(const procfs::kept_stat* kept, pid_type pid,
                                              std::string_view file, std::span<char> buffer) {
        const auto opened = open(kept, pid, file);
        if (!opened) return std::unexpected(opened.error());
        const fd_guard once{*opened};
        return procfs::read_from_start(once.fd, buffer);
    }

    // `file` through the descriptor kept in `slot`, opened and kept now where it was not and the
    // pass keeps files; a file this account may not read is marked so and not asked again.
    std::expected<std::size_t, int> read_kept(procfs::kept_stat* kept, int procfs::kept_stat::*slot,
                                              pid_type pid, std::string_view file,
                                              std::span<char> buffer) {
        if (kept == nullptr || kept->folder < 0) return read_once(kept, pid, file, buffer);
        if (kept->*slot == procfs::FILE_DENIED) return std::unexpected(EACCES);
        if (kept->*slot < 0) {
            if (!keep) return read_once(kept, pid, file, buffer);
            const auto opened = open(kept, pid, file);
            if (!opened) {
                if (opened.error() == EACCES) kept->*slot = procfs::FILE_DENIED;
                return std::unexpected(opened.error());
            }
            kept->*slot = *opened;
        }
        return procfs::read_from_start(kept->*slot, buffer);
    }

    // The storage traffic of the process's own threads, each thread's through a file opened
    // for this read: a thread that ends meanwhile is passed over, and one that has ended takes
    // its counters with it, so that the sum going back reads as no traffic (figure_table's rule
    // for a counter that goes backwards) until it grows again.
    std::optional<procfs::io_counts> threads_traffic(const procfs::kept_stat* kept, pid_type pid) {
        const auto opened = open(kept, pid, "task");
        if (!opened) return std::nullopt;
        const fd_guard tasks{*opened};
        procfs::io_counts sum;
        alignas(dirent64) std::array<char, 8192> names;
        std::array<char, 512> text;
        for (;;) {
            const ssize_t got = ::getdents64(tasks.fd, names.data(), names.size());
            if (got < 0) return std::nullopt;
            if (got == 0) return sum;
            for (ssize_t at = 0; at < got;) {
                const auto* item = reinterpret_cast<const dirent64*>(names.data() + at);
                at += item->d_reclen;
                const std::string_view name = item->d_name;
                pid_type tid = 0;
                const auto [end, error] =
                    std::from_chars(name.data(), name.data() + name.size(), tid);
                if (error != std::errc{} || end != name.data() + name.size()) continue;
                const auto thread = procfs::open_at(tasks.fd, thread_io_file(tid).data());
                if (!thread) {
                    if (out_of_descriptors(thread.error())) keep = false;
                    continue;
                }
                const fd_guard once{*thread};
                const auto read = procfs::read_from_start(once.fd, text);
                const auto io = read ? procfs::parse_io({text.data(), *read}) : std::nullopt;
                if (!io) continue;
                sum.read_bytes += io->read_bytes;
                sum.write_bytes += io->write_bytes;
            }
        }
    }

    // The storage traffic of the process's own threads. Its io file holds more: what its ended
    // threads did, and what every child it has waited for did, added at the wait, so that a
    // shell or a build tool would show the writing of all its children at once as its own. But
    // that file moves with every byte of the process's own traffic, so while its total stands
    // the threads' sum read beside it stands too, and only a process whose file moved has its
    // threads' files read; the file is the one kept open.
    std::optional<procfs::io_counts> traffic_of(const process_entry& entry,
                                                procfs::kept_stat* kept) {
        std::array<char, 512> text;
        const auto got = read_kept(kept, &procfs::kept_stat::io, entry.pid, "io", text);
        const auto group = got ? procfs::parse_io({text.data(), *got}) : std::nullopt;
        if (!group) return std::nullopt;
        const std::uint64_t total = group->read_bytes + group->write_bytes;
        // Nothing read yet holds too: a total of 0 is no traffic of any thread.
        if (kept != nullptr && kept->traffic.total == total) {
            return procfs::io_counts{kept->traffic.own_read, kept->traffic.own_written};
        }
        // Read after the total, so that traffic between the two reads moves the total again.
        const auto own = threads_traffic(kept, entry.pid);
        if (own && kept != nullptr) {
            kept->traffic = {
                .total = total, .own_read = own->read_bytes, .own_written = own->write_bytes};
        }
        return own;
    }

    process_figures figures_of(const process_entry& entry, procfs::kept_stat* kept) {
        process_figures figures;
        if (const auto traffic = traffic_of(entry, kept)) {
            figures.read_bytes = traffic->read_bytes;
            figures.written_bytes = traffic->write_bytes;
        }
        std::array<char, 4096> buffer;
        const auto got = read_kept(kept, &procfs::kept_stat::statm, entry.pid, "statm", buffer);
        const auto pages = got ? procfs::parse_statm({buffer.data(), *got}) : std::nullopt;
        if (!pages) return figures;
        std::uint64_t own =
            (pages->resident - pages->shared) * static_cast<std::uint64_t>(procfs::page_size());
        // Without swap in use no process has any swapped out, and status is not read.
        if (swap_in_use) {
            const auto status = read_once(kept, entry.pid, "status", buffer);
            const auto swapped =
                status ? procfs::kilobyte_line({buffer.data(), *status}, "VmSwap") : std::nullopt;
            if (!swapped) return figures;
            own += *swapped;
        }
        figures.private_bytes = own;
        return figures;
    }
};

bool machine_swaps() {
    std::array<char, 8192> buffer;
    const auto got = procfs::read_at(AT_FDCWD, "/proc/meminfo", buffer);
    if (!got) return false;
    const std::string_view text(buffer.data(), *got);
    const auto total = procfs::kilobyte_line(text, "SwapTotal");
    const auto free = procfs::kilobyte_line(text, "SwapFree");
    return total && free && *total > *free;
}

}  // namespace

figures_read read_figures(std::span<const process_entry> entries, const std::vector<bool>& wanted) {
    figures_read read{.figures = {}, .read_now = true};
    read.figures.reserve(entries.size());
    const fd_guard proc{::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    borrowed_files files;
    figure_pass pass{
        .proc_fd = proc.fd,
        .keep = procfs::kept_descriptor_budget() >=
                (procfs::DESCRIPTORS_PER_KEPT_PROCESS + procfs::FIGURE_FILES_PER_KEPT_PROCESS) *
                    entries.size(),
        .swap_in_use = machine_swaps()};
    procfs::stat_table& table = files.table;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const process_entry& entry = entries[i];
        if (!wanted[i]) {
            read.figures.emplace_back();
            continue;
        }
        while (cursor < table.size() && table[cursor].pid < entry.pid) ++cursor;
        procfs::kept_stat* kept =
            cursor < table.size() && table[cursor].pid == entry.pid &&
                    procfs::start_seconds(table[cursor].start_ticks) == entry.create_time
                ? &table[cursor]
                : nullptr;
        read.figures.push_back(pass.figures_of(entry, kept));
    }
    // Where the budget no longer holds them (more processes, or the limit met meanwhile), the
    // figure files kept so far go, and the listing's own files keep their room.
    if (!pass.keep) {
        for (procfs::kept_stat& kept : table) procfs::close_figure_files(kept);
    }
    return read;
}

}  // namespace corvane::platform
