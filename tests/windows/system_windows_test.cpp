// Start-up services on Windows: wide environment text, the home folder, wide log paths.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "paths.hpp"
#include "platform/system.hpp"
#include "support/test_paths.hpp"

#include <windows.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

void set_variable(const wchar_t* name, const wchar_t* value) {
    _wputenv_s(name, value);
}

TEST(windows_system, environment_comes_as_utf8_and_a_removed_variable_is_unset) {
    set_variable(L"CORVANE_TEST_TEXT", L"Zoë Ünïcode");
    EXPECT_EQ(platform::environment("CORVANE_TEST_TEXT"),
              reinterpret_cast<const char*>(u8"Zoë Ünïcode"));
    EXPECT_EQ(platform::environment_path("CORVANE_TEST_TEXT"), fs::path(L"Zoë Ünïcode"));
    // An empty value removes the variable from the C runtime's environment.
    set_variable(L"CORVANE_TEST_TEXT", L"");
    EXPECT_EQ(platform::environment("CORVANE_TEST_TEXT"), std::nullopt);
    EXPECT_EQ(platform::environment_path("CORVANE_TEST_TEXT"), std::nullopt);
}

TEST(windows_system, home_is_userprofile_or_the_profile_folder) {
    const std::wstring saved = _wgetenv(L"USERPROFILE") ? _wgetenv(L"USERPROFILE") : L"";
    set_variable(L"USERPROFILE", L"C:\\Users\\Zoë");
    EXPECT_EQ(platform::home_folder(), fs::path(L"C:\\Users\\Zoë"));
    set_variable(L"USERPROFILE", L"");
    const fs::path profile = platform::home_folder();
    set_variable(L"USERPROFILE", saved.c_str());
    EXPECT_TRUE(profile.is_absolute()) << utf8_path(profile);
    EXPECT_TRUE(fs::is_directory(profile)) << utf8_path(profile);
}

TEST(windows_system, appends_to_a_file_whose_path_is_beyond_ascii) {
    const fs::path file = testing::fresh_temp_dir("append") / L"Zoë Ünïcode" / L"backend.log";
    fs::create_directories(file.parent_path());
    for (const char* line : {"first\n", "second\n"}) {
        std::FILE* out = platform::open_for_append(file);
        ASSERT_NE(out, nullptr);
        std::fputs(line, out);
        std::fclose(out);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first\nsecond\n");
    EXPECT_EQ(platform::executable_path().filename(), fs::path(L"corvane_tests.exe"));
}

}  // namespace
}  // namespace corvane
