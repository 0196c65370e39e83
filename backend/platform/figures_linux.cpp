// The facts' figures on Linux: /proc/<pid>/io for storage traffic, statm for RssAnon, and the
// VmSwap line of status only while the machine has swap in use. Read below the folder the
// listing keeps for the process, which names that one task; the two files are kept open beside
// it, and read with one pread each, where the descriptor budget holds them for every process.
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <charconv>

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

// Where one pass reads a process's files: the kept folder of the very instance, or else the
// process's folder by its path below /proc, which names whatever process holds the id now (a
// figure of a successor then counts against a baseline of another instance and reads as 0).
struct figure_pass {
    int proc_fd = -1;
    bool keep = false;  // the budget holds the figure files of every process
    bool swap_in_use = false;

    std::expected<int, int> open(const procfs::kept_stat* kept, pid_type pid, const char* file) {
        std::expected<int, int> opened = std::unexpected(ENOENT);
        if (kept != nullptr && kept->folder >= 0) {
            opened = procfs::open_at(kept->folder, file);
        } else {
            std::array<char, 48> path{};
            char* at = std::to_chars(path.data(), path.data() + 24, pid).ptr;
            *at++ = '/';
            for (const char* c = file; *c != '\0'; ++c) *at++ = *c;
            opened = procfs::open_at(proc_fd, path.data());
        }
        if (!opened && out_of_descriptors(opened.error())) keep = false;
        return opened;
    }

    // `file` through a descriptor opened for this read alone.
    std::expected<std::size_t, int> read_once(const procfs::kept_stat* kept, pid_type pid,
                                              const char* file, std::span<char> buffer) {
        const auto opened = open(kept, pid, file);
        if (!opened) return std::unexpected(opened.error());
        const fd_guard once{*opened};
        return procfs::read_from_start(once.fd, buffer);
    }

    // `file` through the descriptor kept in `slot`, opened and kept now where it was not and the
    // pass keeps files; a file this account may not read is marked so and not asked again.
    std::expected<std::size_t, int> read_kept(procfs::kept_stat* kept, int procfs::kept_stat::*slot,
                                              pid_type pid, const char* file,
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

    process_figures figures_of(const process_entry& entry, procfs::kept_stat* kept) {
        process_figures figures;
        std::array<char, 4096> buffer;
        if (const auto got = read_kept(kept, &procfs::kept_stat::io, entry.pid, "io", buffer)) {
            if (const auto io = procfs::parse_io({buffer.data(), *got})) {
                figures.read_bytes = io->read_bytes;
                figures.written_bytes = io->write_bytes;
            }
        }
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
