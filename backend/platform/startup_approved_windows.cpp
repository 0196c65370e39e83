// The StartupApproved marks: their bytes, and their values in the user's and the machine's
// registry.
#include "platform/startup_approved_windows.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/win32_windows.hpp"

namespace corvane::platform::startup_approved {
namespace {

using win32::system_error;

// Only the lowest bit counts when a mark is read back, so parse_mark also takes a first byte of 6
// as on and 7 as off; these two are the values written.
constexpr std::byte STATE_ON{2};
constexpr std::byte STATE_OFF{3};
constexpr std::size_t TIME_OFFSET = 4;

constexpr wchar_t RUN_MARKS[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t RUN32_MARKS[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32";
constexpr wchar_t STARTUP_FOLDER_MARKS[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

HKEY root_of(scope where) {
    return where == scope::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

}  // namespace

std::optional<mark> parse_mark(std::span<const std::byte> bytes) {
    if (bytes.empty()) return std::nullopt;
    mark parsed{.enabled = (std::to_integer<unsigned>(bytes[0]) & 1U) == 0};
    if (bytes.size() < MARK_SIZE) return parsed;
    // Little-endian, from the top byte down: the test compares i before lowering it, so the body
    // sees 11 to 4. Bytes 4 and 5 holding 0x34 and 0x12, with zeros after them, give 0x1234.
    for (std::size_t i = MARK_SIZE; i-- > TIME_OFFSET;) {
        parsed.switched_ticks = (parsed.switched_ticks << 8) | std::to_integer<unsigned>(bytes[i]);
    }
    return parsed;
}

mark_bytes disabled_mark(std::uint64_t switched_ticks) {
    mark_bytes bytes{};
    bytes[0] = STATE_OFF;
    // The inverse of the loop in parse_mark, lowest byte first: 0x1234 puts 0x34 in byte 4 and
    // 0x12 in byte 5. Eight rounds use up all 64 bits.
    for (std::size_t i = TIME_OFFSET; i < MARK_SIZE; ++i, switched_ticks >>= 8) {
        bytes[i] = static_cast<std::byte>(switched_ticks & 0xFFU);
    }
    return bytes;
}

mark_bytes enabled_mark() {
    mark_bytes bytes{};
    bytes[0] = STATE_ON;
    return bytes;
}

// The view points at a constant array, so it stays valid for the whole run.
std::wstring_view key_of(list which) {
    switch (which) {
        case list::run: return RUN_MARKS;
        case list::run32: return RUN32_MARKS;
        case list::startup_folder: return STARTUP_FOLDER_MARKS;
    }
    std::unreachable();
}

std::expected<std::optional<mark>, std::error_code> read_mark(scope where, list which,
                                                              std::wstring_view name) {
    // The registry call needs null-terminated text, which a view does not promise, hence the
    // copies.
    const std::wstring key(key_of(which));
    const std::wstring value_name(name);
    std::vector<std::byte> bytes(MARK_SIZE);
    for (;;) {
        // The call overwrites size, so each round sets it again from the buffer's real length.
        auto size = static_cast<DWORD>(bytes.size());
        const LSTATUS status = RegGetValueW(root_of(where), key.c_str(), value_name.c_str(),
                                            RRF_RT_REG_BINARY, nullptr, bytes.data(), &size);
        switch (status) {
            // Cut to the length read before parsing: an empty value left padded to 12 zero bytes
            // would pass for an on mark instead of no mark.
            case ERROR_SUCCESS: bytes.resize(size); return parse_mark(bytes);
            // The key, the value, or a value of another type: nothing Windows reads as a mark.
            case ERROR_FILE_NOT_FOUND:
            case ERROR_UNSUPPORTED_TYPE: return std::nullopt;
            // Grows the buffer to the size reported and reads again, in a loop because the value
            // may change between two reads.
            case ERROR_MORE_DATA: bytes.resize(size); continue;
            default: return std::unexpected(system_error(status));
        }
    }
}

std::error_code write_mark(list which, std::wstring_view name, bool enabled) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const mark_bytes bytes = enabled ? enabled_mark() : disabled_mark(win32::ticks_of(now));
    const std::wstring key(key_of(which));
    const std::wstring value_name(name);
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value_name.c_str(),
                                           REG_BINARY, bytes.data(), MARK_SIZE);
    if (status != ERROR_SUCCESS) return system_error(status);
    return {};
}

std::error_code clear_mark(list which, std::wstring_view name) {
    const auto held = read_mark(scope::user, which, name);
    if (!held) return held.error();
    // The outer result holds the error, the inner optional the mark; either one absent or on means
    // nothing is written.
    if (!*held || (*held)->enabled) return {};
    return write_mark(which, name, true);
}

}  // namespace corvane::platform::startup_approved
