// The process layer on Windows: the snapshot of the process table completed with each
// process's program file and owner.
#include <algorithm>

#include "platform/attributes_windows.hpp"
#include "platform/processes.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {
namespace {

constexpr DWORD MAX_PID = 0xFFFFFFFF;

}  // namespace

// Each entry is made afresh from its handle, so of an earlier listing only the vector's room is
// taken over.
std::vector<process_entry> enumerate_processes(std::vector<process_entry> reused) {
    std::vector<win32::table_row> rows = win32::read_process_table();
    std::ranges::sort(rows, {}, &win32::table_row::pid);
    win32::listing_pass pass{
        .sources = win32::system_attribute_sources(), .may_reread_devices = true, .owners = {}};
    std::vector<process_entry> entries = std::move(reused);
    entries.clear();
    entries.reserve(rows.size());
    for (const auto& row : rows) entries.push_back(win32::entry_for(row, pass));
    return entries;
}

// The listing keeps no handles between listings, so nothing needs room beside them.
void reserve_descriptors(std::size_t /*connections*/, std::size_t /*threads*/) {}

// Sockets are handles, which Windows does not limit per process the way Linux limits
// descriptors; an accept that fails is retried after the listener's pause.
bool make_room_for_connection(std::intptr_t /*native_listener*/) {
    return false;
}

pid_type current_pid() {
    return GetCurrentProcessId();
}

bool is_valid_pid(pid_type pid) {
    return pid > 0 && pid <= MAX_PID;
}

}  // namespace corvane::platform
