// The real service program, started from a throw-away copy of the unpacked release.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/own_process.hpp"

namespace corvane::testing {

constexpr unsigned short SERVICE_PORT = 5000;

// Whether nothing else holds `port` on the loopback address (bound as the service binds it).
bool port_is_free(unsigned short port);

// ROOT/<service program> beside ROOT/frontend, which makes it a packaged run that logs under
// LOCALAPPDATA=ROOT/appdata; ROOT/secret.txt and ROOT/frontend/secret.txt hold "top secret"
// for the path tests.
std::filesystem::path unpack_service_copy(const std::string& tag);

// Starts the copy under ROOT with the browser switched off (`environment` adds to or overrides
// that) and waits until the service port takes connections; nothing when the program exits or
// is not listening within `limit`.
std::optional<own_process> start_service_copy(
    const std::filesystem::path& root, const std::map<std::string, std::string>& environment = {},
    std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace corvane::testing
