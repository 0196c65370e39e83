// The folders of a development run and of a packaged build.
#include <gtest/gtest.h>

#include <filesystem>

#include "config.hpp"
#include "support/test_paths.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Each test lays out folders in a fresh temporary directory, passes compute_config an executable
// path and the user's folders, and compares the paths it returns. The two layouts differ in where
// the frontend folder lies: beside the executable's own folder in a development run, beside the
// executable itself in a packaged build.
TEST(config, development_run_keeps_everything_under_the_project_root) {
    const fs::path root = testing::fresh_temp_dir("dev");
    fs::create_directories(root / "build");
    fs::create_directories(root / "frontend");
    const config c = compute_config({.executable = root / "build" / "corvane",
                                     .local_app_data = root / "appdata",
                                     .home = root / "home"});
    EXPECT_FALSE(c.packaged);
    EXPECT_EQ(c.ROOT_DIR, root);
    EXPECT_EQ(c.BUNDLE_ROOT, root);
    EXPECT_EQ(c.FRONTEND_DIR, root / "frontend");
    EXPECT_EQ(c.DATA_ROOT, root);
    // The call above also names app data and home folders, so this shows that a development run
    // leaves both unused.
    EXPECT_EQ(c.LOG_DIR, root / "logs");
    EXPECT_EQ(c.LOG_FILE, root / "logs" / "backend.log");
}

TEST(config, packaged_build_logs_under_local_app_data_or_home) {
    const fs::path unpacked = testing::fresh_temp_dir("pkg") / "corvane-1.0.0-win64";
    fs::create_directories(unpacked / "frontend");
    // The non-ASCII folder name must come through unchanged into the log path.
    const fs::path appdata = unpacked.parent_path() / fs::path(u8"Zoë") / "AppData" / "Local";
    const fs::path home = unpacked.parent_path() / "home";
    const fs::path program = unpacked / "corvane.exe";

    const config with_appdata =
        compute_config({.executable = program, .local_app_data = appdata, .home = home});
    EXPECT_TRUE(with_appdata.packaged);
    EXPECT_EQ(with_appdata.BUNDLE_ROOT, unpacked);
    EXPECT_EQ(with_appdata.FRONTEND_DIR, unpacked / "frontend");
    EXPECT_EQ(with_appdata.LOG_FILE, appdata / "Brenlow" / "Corvane" / "logs" / "backend.log");

    // Without a local app data folder, the same subfolders are expected under home instead.
    const config without =
        compute_config({.executable = program, .local_app_data = std::nullopt, .home = home});
    EXPECT_EQ(without.DATA_ROOT, home / "Brenlow" / "Corvane");
    EXPECT_EQ(without.LOG_DIR, home / "Brenlow" / "Corvane" / "logs");
}

}  // namespace
}  // namespace corvane
