// Asset names into the resolver and the asset route: no name reaches a file outside the
// assets folder, and no answer carries the secret placed beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "check.hpp"
#include "files.hpp"
#include "frontend_tree.hpp"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;

// Segment by segment, so that .../assetsx is not taken to lie inside .../assets.
bool strictly_inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (const fs::path& segment : folder) {
        if (f == file.end() || *f != segment) return false;
        ++f;
    }
    return f != file.end();
}

void check(std::string_view name) {
    const frontend_tree& tree = shared_frontend_tree();
    const std::string shown = "asset name: " + std::string(name);
    const auto resolved = resolve_asset(tree.assets, name);
    if (resolved) {
        std::error_code ec;
        const fs::path real = fs::canonical(*resolved, ec);
        require(!ec, "resolved to a path that does not exist", shown + " -> " + resolved->string());
        require(strictly_inside(real, tree.assets), "resolved outside the assets folder",
                shown + " -> " + real.string());
        require(fs::is_regular_file(real, ec), "resolved to something other than a file",
                shown + " -> " + real.string());
    }
    const http::response answer = frontend_asset(tree.frontend, name);
    require(answer.body.find(SECRET_MARKER) == std::string::npos, "an answer carries the secret",
            shown);
    require(answer.status == (resolved ? 200u : 404u),
            "the route and the resolver disagree on whether the name is served",
            shown + " -> " + std::to_string(answer.status));
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    corvane::fuzz::shared_frontend_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvane::fuzz::check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
