// Program path and owner of one snapshot row: the handle first, the handle-free sources after.
#include "platform/attributes_windows.hpp"

namespace corvane::platform::win32 {
namespace {

// Fills in a process entry from one snapshot row, reading path and owner through a process handle
// first and through sources that need none for whatever is still missing. The outcome of the
// handle step steers the rest: a reused id ends the work at once, since the later sources would
// describe the newer process. The listing pass is shared between rows and carries the owner table
// from one to the next.
enum class opened { attributes_read, no_handle, id_reused };

opened read_through_handle(process_entry& entry, const table_row& row) {
    const auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, row.pid);
    if (!process) return opened::no_handle;
    // Without a creation time the handle cannot be tied to the row, so it counts as not opened.
    const auto created = creation_ticks(process->get());
    if (!created) return opened::no_handle;
    // An id can pass to a new process after the snapshot; id and creation time together tell them
    // apart. The check comes before any field is written, so nothing of the newcomer gets into the
    // entry.
    if (*created != row.create_ticks) return opened::id_reused;
    if (const auto path = image_path(process->get())) entry.executable = shared_text(utf8(*path));
    entry.username = own_text(owner_of(process->get()));
    return opened::attributes_read;
}

std::optional<std::string> path_without_handle(const table_row& row, listing_pass& pass) {
    const auto nt_path = pass.sources.nt_image_path(row.pid);
    // No creation time is at hand here, so the image name has to vouch for the id: a row named
    // a.exe rejects a path ending in b.exe.
    if (!nt_path || !same_name(file_name(*nt_path), row.name)) return std::nullopt;
    const auto path = drive_path(*pass.sources.devices, *nt_path, pass.may_reread_devices);
    if (!path) return std::nullopt;
    return utf8(*path);
}

std::optional<std::string> owner_without_handle(const table_row& row, listing_pass& pass) {
    // The outer optional says whether the table was asked for, the inner result whether that
    // worked. A failure is kept as well, so one pass asks once.
    if (!pass.owners) pass.owners = pass.sources.read_owner_table();
    if (!*pass.owners) return std::nullopt;
    const owner_table& owners = **pass.owners;
    const auto found = owners.find(row.pid);
    if (found == owners.end() || !same_name(found->second.name, row.name)) return std::nullopt;
    return account_of(found->second.sid);
}

}  // namespace

attribute_sources& system_attribute_sources() {
    // Static because the sources below keep its address.
    static device_cache devices{.read = &read_device_map, .lock = {}, .devices = std::nullopt};
    static attribute_sources sources{.nt_image_path = &nt_image_path,
                                     .devices = &devices,
                                     .read_owner_table = &read_owner_table};
    return sources;
}

process_entry entry_for(const table_row& row, listing_pass& pass) {
    process_entry entry{.pid = row.pid,
                        .name = shared_text(utf8(row.name)),
                        .executable = {},
                        .username = {},
                        .create_time = std::nullopt,
                        .cpu_seconds = tick_seconds(row.cpu_ticks),
                        .resident_bytes = row.working_set,
                        .figures = {.read_bytes = row.read_transfer,
                                    .written_bytes = row.write_transfer,
                                    .private_bytes = std::nullopt}};
    // Every running program has memory of its own; a zero is a system that does not say (the
    // idle process, Wine), not a figure.
    if (row.private_bytes != 0) entry.figures.private_bytes = row.private_bytes;
    // Zero ticks mean no known start, so the time stays empty rather than becoming a date.
    if (row.create_ticks != 0) entry.create_time = epoch_seconds(row.create_ticks);
    // The idle process and System name 0 as their creator; 0 is nobody's parent.
    if (row.parent_pid != 0 && row.parent_pid != row.pid) entry.parent_pid = row.parent_pid;
    if (read_through_handle(entry, row) == opened::id_reused) return entry;
    // Path and owner are checked separately, as a handle may have yielded just one of them.
    if (!entry.executable) entry.executable = own_text(path_without_handle(row, pass));
    if (!entry.username) entry.username = own_text(owner_without_handle(row, pass));
    return entry;
}

}  // namespace corvane::platform::win32
