// POST /close: the guarded chain of POST /terminate, then a close request to the program's
// windows in place of the termination.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

http::response close(const http::request& request);

}  // namespace corvane::safety
