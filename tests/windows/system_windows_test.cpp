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

// System messages come from the message table as UTF-16, not through the ANSI code page, and
// end without the table's line break, which would break a log line or a box's text.
TEST(windows_system, error_texts_are_the_message_tables_words_on_one_line) {
    const std::error_code system_codes[] = {
        {ERROR_FILE_NOT_FOUND, std::system_category()},
        {ERROR_ACCESS_DENIED, std::system_category()},
        {WSAEADDRINUSE, std::system_category()},
        // No message in the table: the category's own words.
        {0x2FFF'FFFF, std::system_category()},
    };
    for (const auto& code : system_codes) {
        SCOPED_TRACE(code.value());
        const std::string text = platform::error_text(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
    const auto portable = std::make_error_code(std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::error_text(portable), portable.message());
}

}  // namespace
}  // namespace corvane
