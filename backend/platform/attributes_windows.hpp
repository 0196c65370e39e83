// A snapshot row completed with its program path and owner: through a handle to the process
// where one can be had, and otherwise from sources that need none, which an ordinary user
// depends on for other accounts' and protected processes. The sources are a seam, since Wine
// lacks the image-path one and opens every process anyway.
#pragma once

#include <functional>
#include <optional>

#include "platform/accounts_windows.hpp"
#include "platform/processes.hpp"
#include "platform/program_paths_windows.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

struct attribute_sources {
    std::function<result<std::wstring>(DWORD pid)> nt_image_path;
    device_cache* devices;
    std::function<result<owner_table>()> read_owner_table;
};

// The system's own: nt_image_path, the shared device map, read_owner_table.
attribute_sources& system_attribute_sources();

// What one listing keeps while it completes its rows: the owner table, read once and only if
// a token could not be opened, and whether the device map may still be read again.
struct listing_pass {
    attribute_sources& sources;
    bool may_reread_devices = true;
    std::optional<result<owner_table>> owners;
};

// The row as a process entry. A source without a handle speaks of whatever process holds the
// id now, so its answer counts only under the image name of the snapshot; a process whose
// handle shows another start time has had its id reused and gets no attributes at all.
process_entry entry_for(const table_row& row, listing_pass& pass);

}  // namespace corvane::platform::win32
