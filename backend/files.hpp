// The front-end files: index.html and the assets folder, read from disk on every request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace corvane {

// Both throw http::status_failure{404} for a file that is missing, or that is no regular file
// reached without a link; the router hands that to the app-wide error handler.
http::response index(const std::filesystem::path& frontend_dir);

// `filename` is the request path after "/assets/", still percent-encoded.
http::response frontend_asset(const std::filesystem::path& frontend_dir, std::string_view filename);

// The decoded segments of an asset name, or nothing when the name is unsafe: a segment that is
// empty, "." or "..", holds a backslash, a colon or a control character, is a Windows device
// name, or ends in a dot or blank.
std::optional<std::vector<std::string>> asset_segments(std::string_view filename);

// Content type by file extension.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace corvane
