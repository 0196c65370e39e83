// The snapshot parser on buffers built by the documented 64-bit SYSTEM_PROCESS_INFORMATION
// layout, with the offsets written out here rather than taken from the parser's own structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/win32_windows.hpp"

namespace corvane {
namespace {

using platform::win32::parse_process_table;
using platform::win32::table_row;

// Offsets and sizes of the documented record (x64) and of each SYSTEM_THREAD_INFORMATION.
constexpr std::size_t NEXT_ENTRY_OFFSET = 0;
constexpr std::size_t NUMBER_OF_THREADS = 4;
constexpr std::size_t CREATE_TIME = 32;
constexpr std::size_t USER_TIME = 40;
constexpr std::size_t KERNEL_TIME = 48;
constexpr std::size_t IMAGE_NAME_LENGTH = 56;
constexpr std::size_t IMAGE_NAME_MAXIMUM_LENGTH = 58;
constexpr std::size_t IMAGE_NAME_BUFFER = 64;
constexpr std::size_t UNIQUE_PROCESS_ID = 80;
constexpr std::size_t WORKING_SET_SIZE = 144;
constexpr std::size_t PRIVATE_PAGE_COUNT = 200;
constexpr std::size_t READ_TRANSFER_COUNT = 232;
constexpr std::size_t WRITE_TRANSFER_COUNT = 240;
constexpr std::size_t PROCESS_RECORD_SIZE = 256;
constexpr std::size_t THREAD_RECORD_SIZE = 80;

// Where the system might have placed the buffer: far from where this copy of it lives.
constexpr std::uintptr_t SYSTEM_BASE = 0x7ff6'1230'0000;

struct fake_process {
    std::uint64_t pid;
    std::optional<std::wstring> name;  // none: a null buffer, as the idle process has
    std::uint32_t threads = 1;
    std::int64_t create = 0;
    std::int64_t user = 0;
    std::int64_t kernel = 0;
    std::uint64_t working_set = 0;
    std::uint64_t private_bytes = 0;
    std::int64_t read_transfer = 0;
    std::int64_t write_transfer = 0;
};

template <class T>
void put(std::vector<std::byte>& buffer, std::size_t offset, T value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}

// Records as the system lays them out: each one followed by its threads and then its name,
// the name's address given as if the buffer started at SYSTEM_BASE.
std::vector<std::byte> snapshot_of(const std::vector<fake_process>& processes) {
    std::vector<std::byte> buffer;
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const fake_process& p = processes[i];
        const std::size_t start = buffer.size();
        const std::size_t name_at = start + PROCESS_RECORD_SIZE + p.threads * THREAD_RECORD_SIZE;
        const std::size_t name_bytes = p.name ? p.name->size() * sizeof(wchar_t) : 0;
        const std::size_t end = (name_at + name_bytes + sizeof(wchar_t) + 7) / 8 * 8;
        buffer.resize(end);
        put<std::uint32_t>(buffer, start + NEXT_ENTRY_OFFSET,
                           i + 1 == processes.size() ? 0 : static_cast<std::uint32_t>(end - start));
        put<std::uint32_t>(buffer, start + NUMBER_OF_THREADS, p.threads);
        put(buffer, start + CREATE_TIME, p.create);
        put(buffer, start + USER_TIME, p.user);
        put(buffer, start + KERNEL_TIME, p.kernel);
        put(buffer, start + UNIQUE_PROCESS_ID, p.pid);
        put(buffer, start + WORKING_SET_SIZE, p.working_set);
        put(buffer, start + PRIVATE_PAGE_COUNT, p.private_bytes);
        put(buffer, start + READ_TRANSFER_COUNT, p.read_transfer);
        put(buffer, start + WRITE_TRANSFER_COUNT, p.write_transfer);
        if (!p.name) continue;
        put(buffer, start + IMAGE_NAME_LENGTH, static_cast<std::uint16_t>(name_bytes));
        put(buffer, start + IMAGE_NAME_MAXIMUM_LENGTH,
            static_cast<std::uint16_t>(name_bytes + sizeof(wchar_t)));
        put(buffer, start + IMAGE_NAME_BUFFER, SYSTEM_BASE + name_at);
        std::memcpy(buffer.data() + name_at, p.name->data(), name_bytes);
    }
    return buffer;
}

std::vector<table_row> parsed(const std::vector<std::byte>& buffer) {
    return parse_process_table(buffer, SYSTEM_BASE);
}

const std::wstring LONG_NAME = std::wstring(296, L'n') + L".exe";
// Letters beyond ASCII, one of them outside the basic plane (a surrogate pair in UTF-16).
const std::wstring FOREIGN_NAME = L"Pr\u00f6gr\u00e4mm \u20ac \U0001F600.exe";

const std::vector<fake_process> MACHINE = {
    {.pid = 0, .name = std::nullopt, .threads = 16, .kernel = 9'000'000'000},
    {.pid = 4,
     .name = L"System",
     .threads = 200,
     .create = 133'000'000'000'000'000,
     .kernel = 50'000'000,
     .working_set = 4096},
    {.pid = 108,
     .name = L"Registry",
     .threads = 4,
     .create = 133'000'000'000'000'100,
     .working_set = 80'000'000},
    {.pid = 2100,
     .name = L"Memory Compression",
     .threads = 30,
     .create = 133'000'000'010'000'000,
     .kernel = 1234,
     .working_set = 300'000'000},
    {.pid = 72, .name = L"Secure System", .threads = 0, .create = 133'000'000'000'000'050},
    {.pid = 0xFFFF'FFFC,
     .name = LONG_NAME,
     .threads = 2,
     .create = 133'100'000'000'000'000,
     .user = 7,
     .kernel = 8,
     .working_set = 1},
    {.pid = 9000,
     .name = FOREIGN_NAME,
     .threads = 3,
     .create = 133'200'000'000'000'000,
     .user = 100,
     .kernel = 200,
     .working_set = 123'456'789,
     .private_bytes = 98'765'432,
     .read_transfer = 5'000'000'000,
     .write_transfer = 52'428'800},
    // Counters the system would never give: negative ones read as 0.
    {.pid = 9004,
     .name = L"odd.exe",
     .threads = 1,
     .create = 133'200'000'000'000'001,
     .read_transfer = -1,
     .write_transfer = -5},
};

TEST(windows_process_table, reads_every_record_of_a_snapshot_in_its_order) {
    const auto rows = parsed(snapshot_of(MACHINE));
    ASSERT_EQ(rows.size(), MACHINE.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].pid, MACHINE[i].pid);
        EXPECT_EQ(rows[i].create_ticks, static_cast<std::uint64_t>(MACHINE[i].create));
        EXPECT_EQ(rows[i].cpu_ticks,
                  static_cast<std::uint64_t>(MACHINE[i].user + MACHINE[i].kernel));
        EXPECT_EQ(rows[i].working_set, MACHINE[i].working_set);
        EXPECT_EQ(rows[i].private_bytes, MACHINE[i].private_bytes);
        EXPECT_EQ(rows[i].read_transfer,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(MACHINE[i].read_transfer, 0)));
        EXPECT_EQ(rows[i].write_transfer,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(MACHINE[i].write_transfer, 0)));
    }
    EXPECT_EQ(rows[0].name, L"System Idle Process");
    EXPECT_EQ(rows[1].name, L"System");
    EXPECT_EQ(rows[2].name, L"Registry");
    EXPECT_EQ(rows[3].name, L"Memory Compression");
    EXPECT_EQ(rows[4].name, L"Secure System");
    EXPECT_EQ(rows[5].name, LONG_NAME);
    EXPECT_EQ(rows[6].name, FOREIGN_NAME);
    EXPECT_EQ(platform::win32::utf8(rows[6].name),
              "Pr\xc3\xb6gr\xc3\xa4mm \xe2\x82\xac \xf0\x9f\x98\x80.exe");
}

// Whatever the cut, nothing is read beyond the buffer: the records before it are kept, a
// record cut inside its fixed part is dropped, and one whose name is cut has no name.
TEST(windows_process_table, a_cut_buffer_keeps_what_lies_wholly_inside_it) {
    const std::vector<fake_process> three = {MACHINE[1], MACHINE[2], MACHINE[6]};
    const auto whole = snapshot_of(three);
    const std::size_t third = whole.size() - (PROCESS_RECORD_SIZE + 3 * THREAD_RECORD_SIZE +
                                              (FOREIGN_NAME.size() + 1) * sizeof(wchar_t) + 7) /
                                                 8 * 8;
    struct cut_case {
        const char* what;
        std::size_t size;
        std::size_t rows;
        bool last_named;
    };
    const cut_case cases[] = {
        {"empty", 0, 0, false},
        {"inside the first record", 100, 0, false},
        {"inside the third record's fixed part", third + WORKING_SET_SIZE, 2, true},
        {"inside the third record's name",
         third + PROCESS_RECORD_SIZE + 3 * THREAD_RECORD_SIZE + 10, 3, false},
        {"whole", whole.size(), 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of exactly the cut size, so reading past it is a fault the tools can see.
        const std::vector<std::byte> cut(whole.begin(), whole.begin() + c.size);
        const auto rows = parsed(cut);
        ASSERT_EQ(rows.size(), c.rows);
        if (rows.empty()) continue;
        EXPECT_EQ(rows.front().name, L"System");
        EXPECT_EQ(!rows.back().name.empty(), c.last_named);
    }
}

// The names point into the buffer by the system's address of it; read at another base, they
// point outside it and no row reads a name from memory that is not the buffer's.
TEST(windows_process_table, names_are_found_through_the_buffers_own_base_address) {
    const auto buffer = snapshot_of({MACHINE[1], MACHINE[3]});
    const auto rows = parse_process_table(buffer, SYSTEM_BASE + 0x100000);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, L"");
    EXPECT_EQ(rows[1].name, L"");
    EXPECT_EQ(rows[1].pid, 2100u);
}

}  // namespace
}  // namespace corvane
