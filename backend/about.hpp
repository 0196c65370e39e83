// GET /about: the system the service runs on and what its actions do there, for the page's
// wording.
#pragma once

#include "http/message.hpp"

namespace corvane {

http::response about(const http::request& request);

}  // namespace corvane
