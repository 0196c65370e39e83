// Startup commands as the shell splits them: "C:\Program Files\App\app.exe" -x, app.exe -x,
// C:\Program Files\App\app.exe -x (unquoted, tried up to each blank), C:/App/app -x.
#include "platform/startup_commands_windows.hpp"

#include <string>

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {
namespace {

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::wstring backslashed(std::wstring_view path) {
    std::wstring out(path);
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

// A name or path as the command gives it, with the ".exe" the shell adds when it has none.
bool names_program(std::wstring_view part, std::wstring_view program) {
    if (part.empty()) return false;
    const bool has_folder = part.find_first_of(L"\\/") != std::wstring_view::npos;
    const std::wstring wanted(has_folder ? program : file_name(program));
    const std::wstring given = backslashed(part);
    return same_name(given, wanted) || same_name(given + L".exe", wanted);
}

}  // namespace

bool command_runs(std::wstring_view command, std::wstring_view program) {
    while (!command.empty() && is_blank(command.front())) command.remove_prefix(1);
    if (command.starts_with(L'"')) {
        const std::size_t close = command.find(L'"', 1);
        return names_program(
            command.substr(1, close == std::wstring_view::npos ? close : close - 1), program);
    }
    const std::wstring given = backslashed(command);
    if (given.size() >= program.size() &&
        same_name(std::wstring_view(given).substr(0, program.size()), program) &&
        (given.size() == program.size() || is_blank(given[program.size()]))) {
        return true;
    }
    std::size_t end = 0;
    while (end < command.size() && !is_blank(command[end])) ++end;
    return names_program(command.substr(0, end), program);
}

}  // namespace corvane::platform::win32
