// The unpacked release: corvane.exe beside a frontend folder logs under the LOCALAPPDATA it
// is given, letters beyond ASCII included, or under the home folder without one.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "paths.hpp"
#include "support/frontend_fixture.hpp"
#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

using testing::read_text;

namespace fs = std::filesystem;

// The log as soon as it holds a whole line, or what it holds when the deadline passes.
std::string wait_for_log(const fs::path& file, HANDLE service) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::string text = read_text(file);
        if (text.find('\n') != std::string::npos || std::chrono::steady_clock::now() > deadline)
            return text;
        if (!testing::still_running(service) && text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST(windows_packaged_run, writes_its_start_line_under_local_app_data_or_home) {
    const fs::path unpacked = testing::fresh_temp_dir("unpacked") / "corvane-1.0.0-win64";
    fs::create_directories(unpacked);
    fs::copy_file(testing::service_program(), unpacked / "corvane.exe");
    testing::write_file(unpacked / "frontend" / "index.html", "<!doctype html><title>page</title>");
    const std::regex start_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )"
                                R"(INFO Corvane backend starting: v1\.0\.0 EARLY ACCESS\r?\n)");

    // An empty LOCALAPPDATA counts as unset, and the log goes under the home folder instead.
    const fs::path base = testing::fresh_temp_dir("appdata");
    const fs::path home = base / fs::path(u8"Zoë") / "home";
    const struct {
        std::wstring local_app_data;
        fs::path data_root;
    } cases[] = {
        {(base / "Local").wstring(), base / "Local"},
        {(base / fs::path(u8"Zoë Ünïcode") / "Local").wstring(),
         base / fs::path(u8"Zoë Ünïcode") / "Local"},
        {L"", home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8_path(c.data_root));
        const auto service = testing::start_program(unpacked / "corvane.exe", {},
                                                    {{L"LOCALAPPDATA", c.local_app_data},
                                                     {L"USERPROFILE", home.wstring()},
                                                     {L"CORVANE_NO_BROWSER", L"1"}});
        const std::string log = wait_for_log(
            c.data_root / "Brenlow" / "Corvane" / "logs" / "backend.log", service.process.get());
        EXPECT_TRUE(std::regex_search(log, start_line)) << log;
    }
}

}  // namespace
}  // namespace corvane
