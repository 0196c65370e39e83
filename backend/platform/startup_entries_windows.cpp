// The startup entries of Windows that sign-in runs: the values of the Run and RunOnce keys of
// this account and of the machine (both views of the machine's), and the files of this
// account's and every account's Startup folder (shortcuts read through IShellLinkW), each with
// the StartupApproved mark that Windows' own Startup apps settings may hold for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_windows.hpp"
#include "platform/startup_approved_windows.hpp"
#include "platform/startup_commands_windows.hpp"
#include "platform/startup_entries.hpp"
#include "platform/startup_switch_windows.hpp"
#include "platform/win32_windows.hpp"

// After windows.h.
#include <knownfolders.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace corvane::platform {
namespace {

namespace approved = startup_approved;
namespace fs = std::filesystem;
using win32::RUN_KEY;

constexpr wchar_t RUN_ONCE_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// The machine's keys for 32-bit programs, named where they lie rather than through the 32-bit
// view, which on a system without that view (Wine's) would name the 64-bit keys a second time.
constexpr wchar_t RUN32_KEY[] = L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_ONCE32_KEY[] =
    L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// One key of values that sign-in runs. RunOnce values have no switch: Windows' settings list
// none of them, and each runs once and is gone.
struct run_key {
    HKEY root;
    REGSAM view;
    const wchar_t* path;
    std::optional<approved::list> marks;
    std::string_view id_prefix;
    std::string_view location;
};

// HKEY_CURRENT_USER\Software is one key for both views; the machine's is two.
const run_key RUN_KEYS[] = {
    {HKEY_CURRENT_USER, 0, RUN_KEY, approved::list::run, win32::USER_RUN_ID,
     "Run key of this account"},
    {HKEY_CURRENT_USER, 0, RUN_ONCE_KEY, std::nullopt,
     "runonce:user:", "RunOnce key of this account (runs once, at the next sign-in)"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, RUN_KEY, approved::list::run,
     "run:machine:", "Run key of this computer"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, RUN32_KEY, approved::list::run32,
     "run32:machine:", "Run key of this computer for 32-bit programs"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, RUN_ONCE_KEY, std::nullopt,
     "runonce:machine:", "RunOnce key of this computer (runs once, at the next sign-in)"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, RUN_ONCE32_KEY, std::nullopt, "runonce32:machine:",
     "RunOnce key of this computer for 32-bit programs (runs once, at the next sign-in)"},
};

entry_scope scope_of(HKEY root) {
    return root == HKEY_CURRENT_USER ? entry_scope::user : entry_scope::machine;
}

approved::scope mark_scope(entry_scope scope) {
    return scope == entry_scope::user ? approved::scope::user : approved::scope::machine;
}

// On unless a mark says off; a mark that cannot be read leaves the entry as Windows runs it.
bool approved_by_mark(entry_scope scope, approved::list list, std::wstring_view name) {
    const auto mark = approved::read_mark(mark_scope(scope), list, name);
    return !mark || !*mark || (**mark).enabled;
}

struct key_closer {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using owned_key = std::unique_ptr<std::remove_pointer_t<HKEY>, key_closer>;

struct run_value {
    std::wstring name;
    std::wstring command;
};

// The text values of one key; none where the key is missing or may not be read.
std::vector<run_value> values_of(const run_key& source) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(source.root, source.path, 0, KEY_QUERY_VALUE | source.view, &opened) !=
        ERROR_SUCCESS) {
        return {};
    }
    const owned_key key(opened);
    DWORD count = 0, longest_name = 0, largest_data = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longest_name, &largest_data, nullptr, nullptr) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<run_value> values;
    std::wstring name(longest_name + 1, L'\0');
    std::vector<BYTE> data(largest_data + sizeof(wchar_t));
    for (DWORD i = 0; i < count; ++i) {
        auto name_size = static_cast<DWORD>(name.size());
        auto data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueW(key.get(), i, name.data(), &name_size, nullptr, &type, data.data(),
                          &data_size) != ERROR_SUCCESS) {
            continue;  // changed meanwhile: the rest is still read
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        std::wstring command(reinterpret_cast<const wchar_t*>(data.data()),
                             data_size / sizeof(wchar_t));
        while (!command.empty() && command.back() == L'\0') command.pop_back();
        values.push_back({name.substr(0, name_size), std::move(command)});
    }
    return values;
}

void add_run_entries(std::vector<startup_entry>& found, const std::wstring& program) {
    for (const run_key& source : RUN_KEYS) {
        const entry_scope scope = scope_of(source.root);
        for (const run_value& value : values_of(source)) {
            if (!win32::command_runs(win32::expanded_environment(value.command), program)) continue;
            const std::string name = win32::utf8(value.name);
            found.push_back(
                {.id = std::string(source.id_prefix) + name,
                 .scope = scope,
                 .location = std::string(source.location),
                 .name = name,
                 .command = win32::utf8(value.command),
                 .enabled = !source.marks || approved_by_mark(scope, *source.marks, value.name),
                 .switchable = source.id_prefix == win32::USER_RUN_ID});
        }
    }
}

std::optional<fs::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    const HRESULT found = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<fs::path> folder;
    if (SUCCEEDED(found)) folder = fs::path(path);
    CoTaskMemFree(path);
    return folder;
}

// What a file of a Startup folder runs: a shortcut's target with its arguments, else the file.
struct started_file {
    std::wstring target;
    std::wstring arguments;
};

std::optional<started_file> shortcut_target(const fs::path& shortcut) {
    win32::com_ptr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put_void()))) {
        return std::nullopt;
    }
    win32::com_ptr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
        FAILED(file->Load(shortcut.c_str(), STGM_READ))) {
        return std::nullopt;
    }
    started_file started;
    started.target.assign(32768, L'\0');
    if (FAILED(link->GetPath(started.target.data(), static_cast<int>(started.target.size()),
                             nullptr, 0))) {
        return std::nullopt;
    }
    started.target.resize(wcslen(started.target.c_str()));
    started.arguments.assign(32768, L'\0');
    if (FAILED(link->GetArguments(started.arguments.data(),
                                  static_cast<int>(started.arguments.size())))) {
        started.arguments.clear();
    }
    started.arguments.resize(wcslen(started.arguments.c_str()));
    return started;
}

struct startup_folder {
    const KNOWNFOLDERID& id;
    entry_scope scope;
    std::string_view id_prefix;
    std::string_view location;
};

const startup_folder STARTUP_FOLDERS[] = {
    {FOLDERID_Startup, entry_scope::user, win32::USER_FOLDER_ID, "Startup folder of this account"},
    {FOLDERID_CommonStartup, entry_scope::machine,
     "folder:machine:", "Startup folder of every account"},
};

void add_folder_entries(std::vector<startup_entry>& found, const std::wstring& program) {
    for (const startup_folder& source : STARTUP_FOLDERS) {
        const auto folder = known_folder(source.id);
        if (!folder) continue;
        std::error_code ec;
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            const std::wstring file = it->path().filename().wstring();
            if (win32::same_name(file, L"desktop.ini")) continue;
            const bool shortcut = win32::same_name(it->path().extension().wstring(), L".lnk");
            started_file started{it->path().wstring(), {}};
            if (shortcut) {
                const auto target = shortcut_target(it->path());
                if (!target) continue;
                started = *target;
            }
            if (!win32::command_runs(L"\"" + started.target + L"\"", program)) continue;
            std::wstring command = L"\"" + started.target + L"\"";
            if (!started.arguments.empty()) command += L" " + started.arguments;
            const std::string name = win32::utf8(file);
            found.push_back(
                {.id = std::string(source.id_prefix) + name,
                 .scope = source.scope,
                 .location = std::string(source.location),
                 .name = win32::utf8(shortcut ? it->path().stem().wstring() : file),
                 .command = win32::utf8(command),
                 .enabled = approved_by_mark(source.scope, approved::list::startup_folder, file),
                 .switchable = source.scope == entry_scope::user});
        }
    }
}

}  // namespace

std::vector<startup_entry> startup_entries_for(std::string_view executable) {
    if (executable.empty()) return {};
    const std::wstring program = win32::wide(executable);
    std::vector<startup_entry> found;
    add_run_entries(found, program);
    win32::in_com_apartment([&] { add_folder_entries(found, program); });
    return found;
}

}  // namespace corvane::platform
