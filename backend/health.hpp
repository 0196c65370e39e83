// GET /health: the machine's CPU and memory use, and the version.
#pragma once

#include "http/message.hpp"

namespace corvane {

http::response health(const http::request& request);

}  // namespace corvane
