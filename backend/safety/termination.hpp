// POST /terminate: the checked, one-shot termination of a process the user confirmed.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

http::response terminate(const http::request& request);

}  // namespace corvane::safety
