// Risk verdicts by name and program folder, with WINDIR set per case.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "paths.hpp"
#include "platform/system.hpp"
#include "safety/risk.hpp"
#include "support/windir.hpp"

namespace corvane {
namespace {

using safety::risk_verdict;

// Feeds names, program paths and WINDIR values to _risk_for_proc() and compares each whole
// verdict, wording included, with this table; two more tests take _is_under() and
// _normalized_name() alone. The empty slot 0 makes the index equal to the rule number.
constexpr std::array<risk_verdict, 7> RULES{{
    {},
    {"CRITICAL", "Core Windows or sign-in component. Do not terminate.", true, "high"},
    {"CAUTION", "Runs from Windows System32. Verify its purpose before stopping it.", false,
     "medium"},
    {"CAUTION",
     "Windows desktop shell. Stopping it can remove the taskbar and desktop until restarted.",
     false, "high"},
    {"CAUTION",
     "Appears related to installation or updates. Stopping it may leave software incomplete.",
     false, "medium"},
    {"GENERALLY SAFE",
     "Recognized user application. Stopping it closes the app and may discard unsaved work.", false,
     "medium"},
    {"CAUTION", "Not identified with enough confidence. Research it before stopping it.", false,
     "low"},
}};

struct risk_case {
    const char* name;
    const char* executable;
    const char* windir;  // "" leaves WINDIR unset, so C:\Windows applies
    // Index into RULES, from 1 to 6.
    int rule;
};

// The first rule that matches wins. csrss.exe inside System32 stays rule 1, setup.exe there is
// rule 2 and not 4, and explorer.exe is rule 2 there but rule 3 in C:\Windows. A name that matches
// nothing, the empty one included, ends at rule 6.
TEST(risk_for_proc, follows_the_six_rules_in_order) {
    // WINDIR belongs to the whole process and the loop changes it, so the guard is made before the
    // first change and lives past the last.
    const testing::windir_guard guard;
    // Paths are resolved before they are compared: C:\Windows\Temp\..\System32\x.exe lies in the
    // system folder, while C:\Windows\System32\..\x.exe is really C:\Windows\x.exe and falls to
    // rule 6. Case and slash direction do not matter, but drive, server and share must match.
    const risk_case cases[] = {
        // Rule 1 looks at the normalised name alone, wherever the program file lies.
        {"csrss.exe", "", "", 1},
        {"  CSRSS.EXE\t", "D:\\Games\\csrss.exe", "", 1},
        {"csrss.exe", "C:\\Windows\\System32\\csrss.exe", "", 1},
        {"System", "", "", 1},
        {"Registry", "", "", 1},
        {"Memory Compression", "", "", 1},
        {"secure system", "", "", 1},
        {"system.exe", "", "", 6},
        {"memory  compression", "", "", 6},
        // Rule 2: the system folder, by Windows path rules.
        {"notepad.exe", "C:\\Windows\\System32\\notepad.exe", "", 2},
        {"setup.exe", "C:\\Windows\\System32\\setup.exe", "", 2},
        {"x.exe", "c:\\windows\\system32\\drivers\\x.exe", "C:\\WINDOWS", 2},
        {"x.exe", "C:/Windows//System32/./x.exe", "", 2},
        {"x.exe", "C:\\Windows\\Temp\\..\\System32\\x.exe", "", 2},
        {"x.exe", "C:\\Windows\\System32", "C:\\Windows\\", 2},
        {"x.exe", "C:\\Windows\\System32\\..\\x.exe", "", 6},
        {"notepad.exe", "C:\\Windows\\System32x\\notepad.exe", "", 5},
        {"x.exe", "D:\\Windows\\System32\\x.exe", "", 6},
        {"x.exe", "D:\\Windows\\System32\\x.exe", "D:\\Windows", 2},
        {"x.exe", "\\Windows\\System32\\x.exe", "", 6},
        {"x.exe", "/Windows/System32/x.exe", "\\Windows", 2},
        {"x.exe", "\\\\SERVER\\Share\\windows\\system32\\x.exe", "\\\\server\\share\\Windows", 2},
        {"x.exe", "//server/share/Windows/System32/x.exe", "\\\\server\\share\\Windows", 2},
        {"x.exe", "\\\\server\\other\\Windows\\System32\\x.exe", "\\\\server\\share\\Windows", 6},
        {"x.exe", "C:\\Windows\\System32\\x.exe", "\\\\server\\share\\Windows", 6},
        {"x.exe", "Windows\\System32\\x.exe", "Windows", 2},
        {"x.exe", "C:\\Windows\\System32\\x.exe", "Windows", 6},
        {"x.exe", "Q:Windows\\System32\\x.exe", "Q:\\Windows", 2},
        // Rules 3 to 6.
        {"explorer.exe", "C:\\Windows\\explorer.exe", "", 3},
        {"explorer.exe", "C:\\Windows\\System32\\explorer.exe", "", 2},
        {"GoogleUpdate.exe", "", "", 4},
        {"uninstaller.exe", "", "", 4},
        {"setup64.exe", "", "", 4},
        {"mysetup.exe", "", "", 6},
        {"  Notepad.EXE  ", "", "", 5},
        {"notepad.exe", "C:\\Program Files\\Notepad\\notepad.exe", "", 5},
        {"notepad++.exe", "", "", 5},
        {"notepad", "", "", 6},
        {"", "", "", 6},
    };
    for (const risk_case& c : cases) {
        // Set on every row, the empty value too, or the row would inherit the folder of the one
        // before.
        testing::set_windir(c.windir);
        EXPECT_EQ(safety::_risk_for_proc(c.name, c.executable), RULES[c.rule])
            << "name '" << c.name << "', executable '" << c.executable << "', WINDIR '" << c.windir
            << "', expected rule " << c.rule;
    }
}

// Whole segments are compared, so C:\Win is not under C:\Windows, though a folder is under itself.
// Steps up stop at the root: C:\Windows\..\..\..\Windows\x comes out as C:\Windows\x. An empty
// path or folder gives false.
TEST(is_under, compares_roots_and_whole_segments) {
    // Relative rows resolve against the current folder, so their expected values are built from
    // it: sub\x.exe lies under it, ..\x.exe beside it.
    const std::string here = utf8_path(std::filesystem::current_path());
    const struct {
        std::string path;
        std::string folder;
        bool under;
    } cases[] = {
        {"C:\\Windows", "c:\\windows\\", true},
        {"C:\\", "c:/", true},
        {"C:\\Windows\\..\\..\\..\\Windows\\x", "C:\\Windows", true},
        {"\\\\server\\share", "\\\\server\\share\\", true},
        {"\\\\server\\share\\x", "\\", false},
        {"C:\\Win", "C:\\Windows", false},
        {"", "C:\\", false},
        {"C:\\x", "", false},
        {here + "\\sub\\x.exe", ".", true},
        {"sub\\x.exe", here, true},
        {"..\\x.exe", here, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safety::_is_under(c.path, c.folder), c.under)
            << "path '" << c.path << "', folder '" << c.folder << "'";
    }
}

TEST(normalized_name, trims_and_lowers) {
    // A missing name becomes the empty string.
    EXPECT_EQ(safety::_normalized_name(std::nullopt), "");
    EXPECT_EQ(safety::_normalized_name(" \tNotepad.EXE \r\n"), "notepad.exe");
    // Only the ends are trimmed. The inner space stays, as rule 1 matches "secure system" with it.
    EXPECT_EQ(safety::_normalized_name("Secure System"), "secure system");
    // Only ASCII letters are lowered. The first two bytes are a capital A with umlaut in UTF-8 and
    // stay as they are, while PP.EXE becomes pp.exe.
    EXPECT_EQ(safety::_normalized_name("\xC3\x84PP.EXE"), "\xC3\x84pp.exe");
}

}  // namespace
}  // namespace corvane
