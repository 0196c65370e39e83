// The switch of this account's startup entries: the StartupApproved mark written as Task
// Manager writes it. What it wrote is remembered while the service runs, so that switching back
// leaves exactly what was there before: the earlier value, or no value and none of the keys the
// mark needed; an entry switched off before this service ran gets the on mark instead, again as
// Task Manager writes it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/startup_approved_windows.hpp"
#include "platform/startup_entries.hpp"
#include "platform/startup_switch_windows.hpp"
#include "platform/win32_windows.hpp"

namespace corvane::platform {
namespace {

namespace approved = startup_approved;
using win32::system_error;

// A registry value as it stands: its type and bytes.
struct raw_value {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    bool operator==(const raw_value&) const = default;
};

std::expected<std::optional<raw_value>, std::error_code> read_raw(const std::wstring& key,
                                                                  const std::wstring& name) {
    raw_value value;
    value.bytes.resize(approved::MARK_SIZE);
    for (;;) {
        auto size = static_cast<DWORD>(value.bytes.size());
        const LSTATUS status =
            RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                         &value.type, value.bytes.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.bytes.resize(size);
            return value;
        }
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_MORE_DATA) return std::unexpected(system_error(status));
        value.bytes.resize(size);
    }
}

bool key_exists(const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

// The keys on the way to `key` that are missing, deepest first: writing the mark makes them.
std::vector<std::wstring> missing_keys(std::wstring key) {
    std::vector<std::wstring> missing;
    while (!key.empty() && !key_exists(key)) {
        missing.push_back(key);
        const std::size_t slash = key.rfind(L'\\');
        key = slash == std::wstring::npos ? std::wstring() : key.substr(0, slash);
    }
    return missing;
}

// Removes the keys the mark made, deepest first, each only while nothing else is in it.
void remove_made_keys(const std::vector<std::wstring>& keys) {
    for (const std::wstring& key : keys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
            continue;
        }
        DWORD subkeys = 0, values = 0;
        const LSTATUS queried =
            RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(opened);
        if (queried != ERROR_SUCCESS || subkeys != 0 || values != 0) return;
        if (RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()) != ERROR_SUCCESS) return;
    }
}

struct written_switch {
    std::optional<raw_value> before;
    raw_value written;
    std::vector<std::wstring> made_keys;
};

struct switch_journal {
    std::mutex lock;
    std::map<std::pair<approved::list, std::wstring>, written_switch> written;
};

switch_journal& journal() {
    static switch_journal instance;
    return instance;
}

std::error_code switch_off(approved::list list, const std::wstring& key, const std::wstring& name) {
    const auto before = read_raw(key, name);
    if (!before) return before.error();
    std::vector<std::wstring> made = missing_keys(key);
    if (const auto failed = approved::write_mark(list, name, false)) return failed;
    const auto written = read_raw(key, name);
    if (!written) return written.error();
    if (!*written) return std::make_error_code(std::errc::io_error);
    journal().written[{list, name}] = {*before, **written, std::move(made)};
    return {};
}

std::error_code switch_on(approved::list list, const std::wstring& key, const std::wstring& name) {
    const auto now = read_raw(key, name);
    if (!now) return now.error();
    const auto found = journal().written.find({list, name});
    if (found == journal().written.end() || !*now || found->second.written != **now) {
        return approved::clear_mark(list, name);
    }
    const written_switch earlier = std::move(found->second);
    journal().written.erase(found);
    if (earlier.before) {
        const LSTATUS restored = RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(),
                                                 earlier.before->type, earlier.before->bytes.data(),
                                                 static_cast<DWORD>(earlier.before->bytes.size()));
        return restored == ERROR_SUCCESS ? std::error_code() : system_error(restored);
    }
    const LSTATUS removed = RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return system_error(removed);
    remove_made_keys(earlier.made_keys);
    return {};
}

}  // namespace

std::error_code switch_startup_entry(const startup_entry& entry, bool enabled) {
    std::optional<approved::list> list;
    std::string_view name = entry.id;
    if (name.starts_with(win32::USER_RUN_ID)) {
        list = approved::list::run;
        name.remove_prefix(win32::USER_RUN_ID.size());
    } else if (name.starts_with(win32::USER_FOLDER_ID)) {
        list = approved::list::startup_folder;
        name.remove_prefix(win32::USER_FOLDER_ID.size());
    }
    if (!list) return std::make_error_code(std::errc::operation_not_permitted);
    const std::wstring key(approved::key_of(*list));
    const std::wstring value_name = win32::wide(name);
    // One switch at a time, from the read of the value to the journal's record of the write.
    const std::lock_guard guard(journal().lock);
    return enabled ? switch_on(*list, key, value_name) : switch_off(*list, key, value_name);
}

}  // namespace corvane::platform
