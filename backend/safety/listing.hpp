// GET /processes: every visible process with identity, owner, CPU, memory and verdict.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

http::response processes(const http::request& request);

}  // namespace corvane::safety
