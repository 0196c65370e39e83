// The system's launchers: the default browser, and the file manager for a folder.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::platform {

// Asks the system to open `url` in the user's default browser. Fire and forget: the outcome
// is ignored by design, and a missing launcher is not an error.
void open_browser(const std::string& url);

// Asks the system to show `folder` in its file manager; fire and forget as well.
void open_folder(const std::filesystem::path& folder);

}  // namespace corvane::platform
