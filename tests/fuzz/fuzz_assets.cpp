// Asset names into the asset route: a name is served only when it leads, with no link on the
// way, to a regular file inside the assets folder, and no answer carries the secret beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "check.hpp"
#include "files.hpp"
#include "frontend_tree.hpp"
#include "http/router.hpp"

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

// What the route answers for `name`: its own answer, or the status it throws for the router.
http::response answer_for(std::string_view name) {
    try {
        return frontend_asset(shared_frontend_tree().frontend, name);
    } catch (const http::status_failure& failure) {
        return {.status = failure.status, .content_type = {}, .body = {}, .headers = {}};
    }
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(std::string_view name) {
    const frontend_tree& tree = shared_frontend_tree();
    const std::string shown = "asset name: " + std::string(name);
    const http::response answer = answer_for(name);
    require(answer.body.find(SECRET_MARKER) == std::string::npos, "an answer carries the secret",
            shown);
    require(answer.status == 200 || answer.status == 404, "an answer other than 200 or 404",
            shown + " -> " + std::to_string(answer.status));
    if (answer.status != 200) return;
    const auto segments = asset_segments(name);
    require(segments.has_value(), "a name served that the name check refuses", shown);
    fs::path named = tree.assets;
    for (const std::string& segment : *segments) named /= segment;
    // Nothing on the way may be a link: the file served is the one its name leads to directly.
    std::error_code ec;
    for (fs::path on_the_way = named; on_the_way != tree.assets;
         on_the_way = on_the_way.parent_path()) {
        require(!fs::is_symlink(on_the_way, ec), "served through a link",
                shown + " -> " + on_the_way.string());
    }
    require(strictly_inside(fs::canonical(named, ec), tree.assets),
            "served from outside the assets folder", shown + " -> " + named.string());
    require(fs::is_regular_file(named, ec), "served something other than a file",
            shown + " -> " + named.string());
    require(answer.body == file_text(named), "served other content than the named file's", shown);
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
