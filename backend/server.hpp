// The entry module: start-up, route registration and the app-wide error handler.
#pragma once

#include <vector>

#include "config.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace corvane::server {

// The complete route table of the service.
std::vector<http::route> routes(const config& cfg);

// Every failure that leaves a handler, and every HTTP-level error, ends here: the status's
// own description for the latter, a logged "Internal server error" for everything else.
http::response _handle_unexpected(const http::failure& failure);

// The whole program: configuration, log, start line, browser timer, then the server.
// Returns the process exit status.
int run();

}  // namespace corvane::server
