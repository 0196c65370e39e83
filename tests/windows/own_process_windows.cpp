// Own processes on Windows: CreateProcessW, ended and closed through the process handle.
#include "support/own_process.hpp"
#include "windows/spawn.hpp"

namespace corvane::testing {
namespace {

// Starts a child program and ties its life to the process handle in keeper, a shared_ptr whose
// deleter is end_and_close. The later calls work through that handle, so keeper must still hold
// it.
std::wstring wide(const std::string& utf8_text) {
    return std::filesystem::path(std::u8string(utf8_text.begin(), utf8_text.end())).wstring();
}

HANDLE handle_of(const own_process& process) {
    return static_cast<HANDLE>(process.keeper.get());
}

}  // namespace

own_process start_own(const std::filesystem::path& program, const std::string& argument,
                      const std::map<std::string, std::string>& environment) {
    std::map<std::wstring, std::wstring> changes;
    for (const auto& [name, value] : environment) changes[wide(name)] = wide(value);
    started_child child = start_program(program, wide(argument), changes);
    // release() gives the handle up to keeper, so child does not close it as well.
    return {.pid = child.pid,
            .keeper = std::shared_ptr<void>(child.process.release(), &end_and_close)};
}

bool still_running(const own_process& process) {
    return still_running(handle_of(process));
}

void end_own(own_process& process) {
    const HANDLE handle = handle_of(process);
    if (!still_running(handle)) return;
    TerminateProcess(handle, 0);
    // TerminateProcess returns before the process has ended, so the wait makes it gone on return;
    // the handle stays open for keeper.
    WaitForSingleObject(handle, INFINITE);
}

}  // namespace corvane::testing
