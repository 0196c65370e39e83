// The facts' /proc figure files parsed on their text: io, statm, and the kB lines of status and
// meminfo, with the malformed forms each must refuse.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "platform/figure_files_linux.hpp"

namespace corvane {
namespace {

namespace procfs = platform::procfs;

// Comparing optionals lets one check cover both outcomes: two empty ones are equal, and an empty
// one never equals a pair of counts, not even a pair of zeros.
TEST(figure_files_linux, io_files_give_their_storage_counters) {
    constexpr std::string_view whole =
        "rchar: 6976\nwchar: 12\nsyscr: 10\nsyscw: 1\nread_bytes: 4096\nwrite_bytes: "
        "52428800\ncancelled_write_bytes: 0\n";
    // The first two rows hold the lines in opposite order, yet the counts are always read first,
    // then written. 18446744073709551615 is the largest 64-bit value and is accepted; one more
    // must be refused, not wrapped to 0. One bad or absent counter refuses the whole text.
    const struct {
        std::string_view text;
        std::optional<procfs::io_counts> counts;
    } rows[] = {
        {whole, procfs::io_counts{4096, 52428800}},
        {"write_bytes: 0\nread_bytes: 18446744073709551615\n",
         procfs::io_counts{18446744073709551615u, 0}},
        // Only whole lines of those names count: cancelled_write_bytes is not write_bytes.
        {"read_bytes: 1\ncancelled_write_bytes: 5\n", std::nullopt},
        {"read_bytes: 1\nwrite_bytes: -5\n", std::nullopt},
        {"read_bytes: 1\nwrite_bytes: 5x\n", std::nullopt},
        {"read_bytes: 1\nwrite_bytes: 18446744073709551616\n", std::nullopt},
        {"read_bytes 1\nwrite_bytes 2\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(procfs::parse_io(row.text), row.counts);
    }
}

TEST(figure_files_linux, statm_gives_resident_and_shared_pages) {
    // The second and third fields are the ones taken: 438 and 409 from "765 438 409", while 765 is
    // passed over.
    const struct {
        std::string_view text;
        std::optional<procfs::statm_pages> pages;
    } rows[] = {
        {"765 438 409 5 0 123 0\n", procfs::statm_pages{438, 409}},
        {"0 0 0 0 0 0 0\n", procfs::statm_pages{0, 0}},  // a kernel thread
        {"765 438\n", std::nullopt},
        {"765 409 438 5 0 123 0\n", std::nullopt},  // more shared than resident
        {"a b c\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(procfs::parse_statm(row.text), row.pages);
    }
}

TEST(figure_files_linux, kilobyte_lines_are_read_by_their_whole_name) {
    // VmSwapX stands before VmSwap so that a match on the beginning of a name would give 7 kB
    // where 12 kB is expected.
    constexpr std::string_view status =
        "Name:\tcat\nVmSwapX:\t  7 kB\nRssAnon:\t     152 kB\nVmSwap:\t      12 kB\n";
    const struct {
        std::string_view text;
        std::string_view name;
        // The result is in bytes, so 12 kB gives 12288. 18014398509481984 is 2^54, and times 1024
        // it makes 2^64, just past what the type holds.
        std::optional<std::uint64_t> bytes;
    } rows[] = {
        {status, "VmSwap", 12 * 1024},
        {status, "RssAnon", 152 * 1024},
        {"SwapTotal:       2097148 kB\nSwapFree:        2097148 kB\n", "SwapFree",
         2097148ull * 1024},
        {"VmSwap:\t12\n", "VmSwap", std::nullopt},
        {"VmSwap:\t12 MB\n", "VmSwap", std::nullopt},
        {"VmSwap:\t18014398509481984 kB\n", "VmSwap", std::nullopt},  // beyond 64 bits in bytes
        {"Name:\tVmSwap: 1 kB\n", "VmSwap", std::nullopt},
        {status, "VmRSS", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(procfs::kilobyte_line(row.text, row.name), row.bytes);
    }
}

}  // namespace
}  // namespace corvane
