// CreateProcessW with inheritable standard handles: a file for the output, a pipe for input.
#include "windows/desktop_launch.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "paths.hpp"

namespace corvane::testing {

desktop_process start_desktop(const std::filesystem::path& program, const desktop_start& how) {
    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
    const platform::win32::owned_handle output(
        CreateFileW(how.output.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
        &::CloseHandle);
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (output.get() == INVALID_HANDLE_VALUE || !CreatePipe(&read_end, &write_end, &inherit, 0)) {
        throw std::runtime_error("cannot prepare the standard handles: " +
                                 std::to_string(GetLastError()));
    }
    const platform::win32::owned_handle child_input(read_end, &::CloseHandle);
    desktop_process started;
    started.input.reset(write_end);
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = L"\"" + program.wstring() + L"\"";
    std::wstring block = environment_block(how.environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (how.own_console ? CREATE_NEW_CONSOLE : 0);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                        block.data(), nullptr, &startup, &info)) {
        throw std::runtime_error("CreateProcessW failed for " + utf8_path(program) + ": " +
                                 std::to_string(GetLastError()));
    }
    CloseHandle(info.hThread);
    started.child.process.reset(info.hProcess);
    started.child.pid = info.dwProcessId;
    return started;
}

std::optional<DWORD> exit_status_within(HANDLE process, std::chrono::milliseconds limit) {
    if (!ends_within(process, limit)) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    return status;
}

std::string wait_for_text(const std::filesystem::path& file, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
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

}  // namespace corvane::testing
