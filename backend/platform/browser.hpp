// The system's default-browser launcher.
#pragma once

#include <string>

namespace corvane::platform {

// Asks the system to open `url` in the user's default browser. Fire and forget: the outcome
// is ignored by design, and a missing launcher is not an error.
void open_browser(const std::string& url);

}  // namespace corvane::platform
