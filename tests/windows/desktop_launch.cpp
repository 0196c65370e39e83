// CreateProcessW as a script starts a program (its output in a file) or as Explorer does (none).
#include "windows/desktop_launch.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "paths.hpp"

using namespace std::chrono_literals;

namespace corvane::testing {

// An empty `how.output` decides three things together: no standard handles, no handle inheritance
// and no console. A failure to open the file or start the program throws with the Windows error
// code.
started_child start_desktop(const std::filesystem::path& program, const desktop_start& how) {
    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
    platform::win32::owned_handle output(nullptr, &::CloseHandle);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!how.output.empty()) {
        // Opened for appending alone, so each write lands at the end and text from an earlier
        // start stays. The sharing flags let a test read the file while the child still writes.
        output.reset(CreateFileW(how.output.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (output.get() == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot open the output file: " +
                                     std::to_string(GetLastError()));
        }
        // Standard input stays null from the zeroed structure, so the child has nothing to read
        // from.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
    }
    // The quotes keep a path with spaces in one piece as the child's first argument.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    if (!how.arguments.empty()) command += L" " + how.arguments;
    std::wstring block = environment_block(how.environment);
    // Explorer's starts carry no console of the starter's (Wine would attach one otherwise).
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (how.output.empty() ? DETACHED_PROCESS : 0);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable `command.data()`.
    // Inheritance is on only with an output file, as the child needs that handle.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, !how.output.empty(),
                        flags, block.data(), nullptr, &startup, &info)) {
        throw std::runtime_error("CreateProcessW failed for " + utf8_path(program) + ": " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    started_child started;
    started.process.reset(info.hProcess);
    started.pid = info.dwProcessId;
    return started;
}

std::optional<DWORD> exit_status_within(HANDLE process, std::chrono::milliseconds limit) {
    // The wait comes first because a running process would report STILL_ACTIVE (259) as its
    // status.
    if (!ends_within(process, limit)) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    return status;
}

std::string wait_for_text(const std::filesystem::path& file, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        // Opened afresh each round; a file not there yet reads as empty text, so waiting may begin
        // before the child creates it.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().find(wanted) != std::string::npos ||
            std::chrono::steady_clock::now() > deadline) {
            return text.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

HWND window_of(DWORD pid, const wchar_t* name) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline) {
        // Other processes can own windows of the same class, so the walk goes on past each one
        // until the owner matches.
        for (HWND window = FindWindowExW(nullptr, nullptr, name, nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, name, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == pid) return window;
        }
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

}  // namespace corvane::testing
