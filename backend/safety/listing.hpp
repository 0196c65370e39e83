// GET /processes: every visible process with identity, owner, CPU, memory and verdict.
#pragma once

#include <string>

#include "http/message.hpp"

namespace corvane::safety {

// One listing written into `body`: enumerates, measures against the CPU baseline table and
// replaces it. Throws when the process table cannot be read.
void write_listing(std::string& body);

// The listing, shared with every request that arrives while it is being taken.
http::response processes(const http::request& request);

}  // namespace corvane::safety
