// The front-end files: index.html and the assets folder, read from disk on every request.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace corvane {

http::response index(const std::filesystem::path& frontend_dir);

// `filename` is the request path after "/assets/", still percent-encoded.
http::response frontend_asset(const std::filesystem::path& frontend_dir, std::string_view filename);

// The file under `assets_dir` that `filename` names, or nothing when the name is unsafe
// (a segment that is empty, "." or "..", a backslash, a colon, a control character, a
// Windows device name, a trailing dot or blank) or the file is not a regular file inside
// the folder once links are resolved.
std::optional<std::filesystem::path> resolve_asset(const std::filesystem::path& assets_dir,
                                                   std::string_view filename);

// Content type by file extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace corvane
