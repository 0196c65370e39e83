// The entry module: start-up, route registration and the app-wide error handler.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace corvane::server {

// The complete route table of the service.
std::vector<http::route> routes(const config& cfg);

// The service's site: the route table, the error handler, and the account check that every
// connection passes before any of its requests is read.
std::shared_ptr<http::site> make_site(const config& cfg);

// Decides the account check from `acceptor`'s own socket, then serves `served` on it with
// `threads` (see http::start_serving).
void begin_serving(http::serving_threads& threads, boost::asio::ip::tcp::acceptor acceptor,
                   std::shared_ptr<const http::site> served);

// Every failure that leaves a handler, and every HTTP-level error, ends here: the status's
// own description for the latter, a logged "Internal server error" for everything else.
http::response _handle_unexpected(const http::failure& failure);

// The whole program: command line, configuration, log, start line, browser timer, then the
// server. `arguments` are those after the program's name. Returns the process exit status.
int run(std::span<const std::string_view> arguments);

}  // namespace corvane::server
