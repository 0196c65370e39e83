// Startup commands read as the shell reads them, on the text itself.
#include <gtest/gtest.h>

#include <string_view>

#include "platform/startup_commands_windows.hpp"
#include "platform/win32_windows.hpp"

namespace corvane {
namespace {

TEST(startup_commands, a_command_runs_the_program_its_first_part_names) {
    constexpr std::wstring_view program = L"C:\\Program Files\\Notes App\\notes.exe";
    const struct {
        std::wstring_view command;
        bool runs;
    } cases[] = {
        {L"\"C:\\Program Files\\Notes App\\notes.exe\" --tray", true},
        {L"  \"c:\\program files\\notes app\\NOTES.EXE\"", true},
        {L"\"C:\\Program Files\\Notes App\\notes\" -x", true},
        {L"\"C:/Program Files/Notes App/notes.exe\"", true},
        {L"\"C:\\Program Files\\Notes App\\notes.exe", true},  // the shell closes the quote
        {L"C:\\Program Files\\Notes App\\notes.exe --tray", true},
        {L"C:\\Program Files\\Notes App\\notes.exe", true},
        {L"notes.exe /background", true},
        {L"NOTES", true},
        // Another program, or this one only as an argument or a longer name.
        {L"\"C:\\Program Files\\Notes App\\notes.exe.bak\"", false},
        {L"C:\\Program Files\\Notes App\\notes.exe2 --tray", false},
        {L"\"C:\\Other\\notes.exe\"", false},
        {L"C:\\Other\\notes.exe", false},
        {L"rundll32.exe \"C:\\Program Files\\Notes App\\notes.exe\"", false},
        {L"notepad.exe", false},
        {L"\"\"", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::win32::utf8(c.command));
        EXPECT_EQ(platform::win32::command_runs(c.command, program), c.runs);
    }
}

}  // namespace
}  // namespace corvane
