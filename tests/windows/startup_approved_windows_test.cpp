// The StartupApproved marks: their bytes as Task Manager writes and Windows reads them, and a
// value of the user's own Run list read, switched off and cleared again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/startup_approved_windows.hpp"
#include "platform/win32_windows.hpp"

namespace corvane {
namespace {

namespace approved = platform::startup_approved;

// Checks the marks first as plain bytes and then in the registry. The first two tests hand tables
// to parse_mark and compare what enabled_mark and disabled_mark build, with bytes_of turning
// numbers into byte vectors. The last test works on the current user's key through test_value,
// which picks a name by process ID and removes the value before and after. Its steps build on one
// another: nothing stored, switched off, cleared, then overwritten with another type.
std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
    std::vector<std::byte> bytes;
    for (const unsigned value : values) bytes.push_back(static_cast<std::byte>(value));
    return bytes;
}

TEST(startup_approved, marks_read_as_windows_reads_their_first_byte_and_time) {
    // Its eight bytes all differ, so a wrong byte order would show. Stored lowest byte first it
    // reads 70 6F 5E 4D 3C 2B DA 01, as in the rows below.
    constexpr std::uint64_t switched = 0x01DA'2B3C'4D5E'6F70;
    // The lowest bit of the first byte decides: 2 and 6 are on; 3, 7 and 0xFF are off. The time
    // counts only when bytes 4 to 11 are complete, so eleven bytes give time 0, and bytes after
    // the twelfth are ignored. Only an empty value gives no mark.
    const struct {
        const char* what;
        std::vector<std::byte> bytes;
        std::optional<approved::mark> expected;
    } cases[] = {
        {"empty", {}, std::nullopt},
        {"on, as Task Manager writes it", bytes_of({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         approved::mark{true, 0}},
        {"off with its time",
         bytes_of({3, 0, 0, 0, 0x70, 0x6F, 0x5E, 0x4D, 0x3C, 0x2B, 0xDA, 0x01}),
         approved::mark{false, switched}},
        {"on, as other writers leave it (6)", bytes_of({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         approved::mark{true, 0}},
        {"off, any odd state (7)", bytes_of({7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
         approved::mark{false, 1}},
        {"off, all bits set",
         bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         approved::mark{false, ~std::uint64_t{0}}},
        {"one byte", bytes_of({3}), approved::mark{false, 0}},
        {"cut inside the time", bytes_of({3, 0, 0, 0, 0x70, 0x6F, 0x5E, 0x4D, 0x3C, 0x2B, 0xDA}),
         approved::mark{false, 0}},
        {"bytes past the twelfth",
         bytes_of({2, 0, 0, 0, 0x70, 0x6F, 0x5E, 0x4D, 0x3C, 0x2B, 0xDA, 0x01, 0xEE, 0xEE}),
         approved::mark{true, switched}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(approved::parse_mark(c.bytes), c.expected);
    }
}

TEST(startup_approved, written_marks_hold_task_managers_bytes) {
    const approved::mark_bytes on = approved::enabled_mark();
    EXPECT_EQ(std::vector<std::byte>(on.begin(), on.end()),
              bytes_of({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The same time as in the parsing table, so writing and reading are held to one layout.
    const approved::mark_bytes off = approved::disabled_mark(0x01DA'2B3C'4D5E'6F70);
    EXPECT_EQ(std::vector<std::byte>(off.begin(), off.end()),
              bytes_of({3, 0, 0, 0, 0x70, 0x6F, 0x5E, 0x4D, 0x3C, 0x2B, 0xDA, 0x01}));
}

// A value of the user's StartupApproved\Run key that this test alone uses, removed however the
// test ends.
struct test_value {
    std::wstring name = L"corvane-test-" + std::to_wstring(GetCurrentProcessId());
    std::wstring key{approved::key_of(approved::list::run)};
    // A value left by an ended test program that had the same process ID would spoil the first
    // check, so it is removed at the start too.
    test_value() { remove(); }
    test_value(const test_value&) = delete;
    test_value& operator=(const test_value&) = delete;
    ~test_value() { remove(); }
    void remove() const { RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str()); }
    std::vector<std::byte> bytes() const {
        // Reads whatever type is stored and does not go through read_mark. A missing value and a
        // failed read both come back empty.
        std::vector<std::byte> held(64);
        DWORD size = static_cast<DWORD>(held.size());
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr,
                         held.data(), &size) != ERROR_SUCCESS) {
            return {};
        }
        held.resize(size);
        return held;
    }
};

TEST(startup_approved, a_users_entry_switched_off_reads_off_and_clearing_writes_it_on) {
    const test_value value;
    // value() throws for a read that failed, which fails the test with the system's words.
    const auto read = [&] {
        return approved::read_mark(approved::scope::user, approved::list::run, value.name).value();
    };
    const std::optional<approved::mark> none;

    // No mark at all: the entry starts, and clearing writes nothing.
    ASSERT_EQ(read(), none);
    // clear_mark returns an error code, and false means that no error occurred.
    EXPECT_FALSE(approved::clear_mark(approved::list::run, value.name));
    EXPECT_TRUE(value.bytes().empty());
    // The machine's list is read separately and has no value of this name.
    EXPECT_EQ(
        approved::read_mark(approved::scope::machine, approved::list::run, value.name).value(),
        none);

    // Taken before the write, so the time in the mark must be equal or later.
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    ASSERT_FALSE(approved::write_mark(approved::list::run, value.name, false));
    const auto off = read();
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled);
    EXPECT_GE(off->switched_ticks, platform::win32::ticks_of(before));
    EXPECT_EQ(value.bytes().size(), approved::MARK_SIZE);

    // With a mark present, clearing overwrites it with the on mark instead of deleting the value.
    ASSERT_FALSE(approved::clear_mark(approved::list::run, value.name));
    const approved::mark_bytes on = approved::enabled_mark();
    EXPECT_EQ(value.bytes(), std::vector<std::byte>(on.begin(), on.end()));
    // The time is left at its default, which matches the zero time bytes of the on mark.
    EXPECT_EQ(read(), approved::mark{.enabled = true});

    // A value of another type is no mark Windows reads: the entry counts as on.
    RegSetKeyValueW(HKEY_CURRENT_USER, value.key.c_str(), value.name.c_str(), REG_SZ, L"03",
                    3 * sizeof(wchar_t));
    EXPECT_EQ(read(), none);
}

}  // namespace
}  // namespace corvane
