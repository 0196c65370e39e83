// Private to the Linux layer: the texts of /proc/<pid>/io, /proc/<pid>/statm, the swap line of
// /proc/<pid>/status and of /proc/meminfo, parsed on their own so they can be tested on strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::platform::procfs {

// read_bytes and write_bytes of an io file: what the process caused to be read from and sent
// to storage (at page-dirtying time), not what it passed through read and write calls.
struct io_counts {
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
    bool operator==(const io_counts&) const = default;
};

std::optional<io_counts> parse_io(std::string_view text);

// resident and shared of a statm line, in pages: resident less shared is RssAnon (the kernel's
// shared is the file and shared-memory pages).
struct statm_pages {
    std::uint64_t resident = 0;
    std::uint64_t shared = 0;
    bool operator==(const statm_pages&) const = default;
};

std::optional<statm_pages> parse_statm(std::string_view text);

// The value of a "Name:   1234 kB" line of a status or meminfo text, in bytes.
std::optional<std::uint64_t> kilobyte_line(std::string_view text, std::string_view name);

}  // namespace corvane::platform::procfs
