// Child processes for the Windows tests, started and ended through handles of our own.
#include "windows/spawn.hpp"

#include <stdexcept>

// After windows.h, which spawn.hpp brings in.
#include <aclapi.h>
#include <sddl.h>

#include "paths.hpp"
#include "support/test_paths.hpp"

namespace corvane::testing {
// Routes its process starts through start_program, which lays the caller's variables over a copy
// of this process's environment, calls CreateProcessW and hands the process handle to a
// started_child. That handle's deleter is end_and_close, so dropping the started_child terminates
// a child that still runs and waits for its end. The remaining functions take a plain handle and
// share no state: they wait on it, read its times or replace its access list. Failures to start,
// to set rights or to read times throw std::runtime_error, while the waits answer with a bool.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& overrides) {
    std::map<std::wstring, std::wstring> variables;
    const LPWCH block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        // Entries such as "=C:=C:\\" keep their leading "=" in the name.
        const std::size_t equals = text.find(L'=', 1);
        // An entry without "=" after its first character has no name to store. "A=b=c" splits at
        // the first one, into "A" and "b=c".
        if (equals == std::wstring::npos) continue;
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : overrides) {
        // The map tells "Path" and "PATH" apart but Windows does not, so an inherited spelling is
        // erased first; otherwise the child would get both.
        std::erase_if(variables, [&](const auto& item) {
            return _wcsicmp(item.first.c_str(), name.c_str()) == 0;
        });
        variables[name] = value;
    }
    std::wstring out;
    for (const auto& [name, value] : variables) out += name + L"=" + value + L'\0';
    // Each entry ends with its own null; this extra one ends the block.
    out += L'\0';
    return out;
}

void end_and_close(HANDLE process) {
    if (still_running(process)) {
        TerminateProcess(process, 0);
        // Until it has ended, however long a busy machine takes: a copy that outlived its test
        // would still hold the next test's port.
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
}

started_child start_program(const std::filesystem::path& program, const std::wstring& argument,
                            const std::map<std::wstring, std::wstring>& environment) {
    std::wstring command = L"\"" + program.wstring() + L"\"";
    // The argument is appended unquoted, so a caller whose argument holds blanks quotes it.
    if (!argument.empty()) command += L" " + argument;
    std::wstring block = environment_block(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. The flag tells it
    // that the block holds wide characters.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
        throw std::runtime_error("CreateProcessW failed for " + utf8_path(program) + ": " +
                                 std::to_string(GetLastError()));
    }
    // Only the process handle is kept; closing the thread handle does not stop the thread.
    CloseHandle(info.hThread);
    started_child child;
    child.process.reset(info.hProcess);
    child.pid = info.dwProcessId;
    return child;
}

started_child start_child() {
    return start_program(child_program());
}

started_child start_child_copy(const std::filesystem::path& folder, const std::wstring& name) {
    std::filesystem::create_directories(folder);
    const auto copy = folder / name;
    std::filesystem::copy_file(child_program(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return start_program(copy);
}

void allow_only_queries(HANDLE process) {
    // Everyone: PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE, nothing more, inherited
    // from nowhere.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // 0x101000 is SYNCHRONIZE (0x100000) plus PROCESS_QUERY_LIMITED_INFORMATION (0x1000); the P
    // keeps inherited entries out.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;0x101000;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
        throw std::runtime_error("ConvertStringSecurityDescriptorToSecurityDescriptorW failed");
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD status = SetSecurityInfo(
        process, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, dacl, nullptr);
    // The access list points into the descriptor, so this comes after SetSecurityInfo, and before
    // the check so that a failure frees it too.
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("SetSecurityInfo failed: " + std::to_string(status));
    }
}

bool still_running(HANDLE process) {
    // A zero timeout asks without waiting. A wait that fails also counts as not running.
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

bool ends_within(HANDLE process, std::chrono::milliseconds limit) {
    return WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

double start_time_of(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        throw std::runtime_error("GetProcessTimes failed");
    }
    const auto ticks =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601, and the constant is the step count up to 1970.
    // 133000000000000000 ticks become 1655526400.0 seconds.
    return (static_cast<double>(ticks) - 116444736000000000.0) / 1e7;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        // Bytes outside A to Z stay as they are, so UTF-8 sequences are not damaged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace corvane::testing
