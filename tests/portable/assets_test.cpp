// Asset names that must never reach a file outside the assets folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/frontend_fixture.hpp"
#include "support/test_server.hpp"

namespace corvane {
namespace {

TEST(assets, refuses_every_name_that_could_leave_the_folder_or_name_a_device) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    const char* refused[] = {
        "/assets/../index.html",
        "/assets/%2e%2e/index.html",
        "/assets/..%2findex.html",
        "/assets/..%5cindex.html",
        "/assets/js/../app.css",
        "/assets/./app.css",
        "/assets//app.css",
        "/assets/js/deep/",
        "/assets/app.css%00.js",
        "/assets/app%01.css",
        "/assets/C:/secret.txt",
        "/assets/app.css::$DATA",
        "/assets/%2fetc/passwd",
        "/assets/CON",
        "/assets/nul.txt",
        "/assets/com1.css",
        "/assets/LPT9",
        "/assets/conout$",
        "/assets/app.css.",
        "/assets/app.css%20",
        "/assets/js",
        "/assets/%zz",
        "/assets/%2",
        "/assetsx/leak.css",
        "/assets/../../secret.txt",
        "/assets/js\\deep\\mod.js",
    };
    for (const char* target : refused) {
        SCOPED_TRACE(target);
        const auto reply = testing::get(server->port, target);
        EXPECT_EQ(reply.status, 404u);
        EXPECT_EQ(reply.body, R"({"ok":false,"error":"Not Found"})");
    }
    EXPECT_EQ(testing::get(server->port, "/assets/js%2Fdeep/mod.js").status, 200u);
    EXPECT_EQ(testing::get(server->port, "/assets/%61pp.css").body, "body{}");
}

// What is opened is checked, not the name, so a link is never followed: one that leads out
// could be swapped in between a check and the open, and one that stays inside cannot be told
// from it at the moment of the open.
TEST(assets, no_link_is_followed_inside_the_folder_or_out) {
    namespace fs = std::filesystem;
    const config cfg = testing::frontend_fixture();
    const fs::path assets = cfg.FRONTEND_DIR / "assets";
    std::error_code ec;
    fs::create_symlink(cfg.ROOT_DIR / "secret.txt", assets / "outside.txt", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    fs::create_directory_symlink(cfg.ROOT_DIR, assets / "up", ec);
    fs::create_symlink(assets / "app.css", assets / "inside.css", ec);
    auto server = testing::start_server(cfg);
    EXPECT_EQ(testing::get(server->port, "/assets/outside.txt").status, 404u);
    EXPECT_EQ(testing::get(server->port, "/assets/up/secret.txt").status, 404u);
    EXPECT_EQ(testing::get(server->port, "/assets/inside.css").status, 404u);
    EXPECT_EQ(testing::get(server->port, "/assets/app.css").body, "body{}");
}

TEST(assets, changes_on_disk_show_at_the_next_request) {
    const config cfg = testing::frontend_fixture();
    auto server = testing::start_server(cfg);
    EXPECT_EQ(testing::get(server->port, "/assets/app.css").body, "body{}");
    testing::write_file(cfg.FRONTEND_DIR / "assets" / "app.css", "body{color:red}");
    EXPECT_EQ(testing::get(server->port, "/assets/app.css").body, "body{color:red}");
    std::filesystem::remove(cfg.FRONTEND_DIR / "index.html");
    EXPECT_EQ(testing::get(server->port, "/").status, 404u);
}

}  // namespace
}  // namespace corvane
