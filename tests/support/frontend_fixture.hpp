// A throw-away front-end folder with a page and a few assets, for the HTTP tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "config.hpp"
#include "support/test_paths.hpp"

namespace corvane::testing {

inline void write_file(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The file's bytes as they stand; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How often `part` occurs in `text`, overlapping occurrences counted.
inline std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// ROOT/frontend/{index.html, assets/app.css, assets/js/deep/mod.js}, ROOT/secret.txt beside it.
inline config frontend_fixture() {
    const auto root = fresh_temp_dir("site");
    config cfg;
    cfg.ROOT_DIR = root;
    cfg.BUNDLE_ROOT = root;
    cfg.FRONTEND_DIR = root / "frontend";
    write_file(cfg.FRONTEND_DIR / "index.html", "<!doctype html><title>page</title>");
    write_file(cfg.FRONTEND_DIR / "assets" / "app.css", "body{}");
    write_file(cfg.FRONTEND_DIR / "assets" / "js" / "deep" / "mod.js", "export {};");
    write_file(cfg.FRONTEND_DIR / "assetsx" / "leak.css", "leak");
    write_file(root / "secret.txt", "secret");
    return cfg;
}

}  // namespace corvane::testing
