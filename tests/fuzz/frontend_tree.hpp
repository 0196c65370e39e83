// A throw-away front-end folder for the fuzz programs, with secrets where a faulty asset
// resolver would reach them.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::fuzz {

// The content of every file that no asset name may reach.
inline constexpr std::string_view SECRET_MARKER = "corvane-fuzz-secret-5e0c1a7d";

// ROOT/secret.txt beside ROOT/frontend, which holds index.html, secret.txt, assetsx/secret.txt
// and assets/ (app.css, js/deep/mod.js, a FIFO, and links that stay inside it or lead out of it).
struct frontend_tree {
    std::filesystem::path root;
    std::filesystem::path frontend;
    std::filesystem::path assets;
};

// Made in the temporary folder on first use and removed when the program exits.
const frontend_tree& shared_frontend_tree();

}  // namespace corvane::fuzz
