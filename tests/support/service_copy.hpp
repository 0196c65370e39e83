// The real service program, started from a throw-away copy of the unpacked release.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/own_process.hpp"
#include "support/test_port.hpp"

namespace corvane::testing {

// Whether nothing else holds `port` on the loopback address (bound as the service binds it).
bool port_is_free(unsigned short port);

// ROOT/<service program> beside ROOT/frontend, which makes it a packaged run that logs under
// LOCALAPPDATA=ROOT/appdata; ROOT/secret.txt and ROOT/frontend/secret.txt hold "top secret"
// for the path tests.
std::filesystem::path unpack_service_copy(const std::string& tag);

// What the copy under ROOT runs with: the browser switched off, the log under ROOT/appdata,
// the port service_port().
std::map<std::string, std::string> service_environment(const std::filesystem::path& root);

// Whether `service` takes connections on service_port() within a minute; false as soon as it
// exits.
bool wait_until_listening(const own_process& service);

// Starts the copy under ROOT with that environment and waits until it listens; nothing when
// it does not.
std::optional<own_process> start_service_copy(const std::filesystem::path& root);

}  // namespace corvane::testing
