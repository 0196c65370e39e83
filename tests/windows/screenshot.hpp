// The whole screen as a PNG file, for pictures of what a test brought up.
#pragma once

#include <filesystem>

namespace corvane::testing {

// True when the file was written.
bool save_screenshot(const std::filesystem::path& file);

}  // namespace corvane::testing
