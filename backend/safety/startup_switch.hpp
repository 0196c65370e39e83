// POST /startup-entry: the guarded chain of POST /terminate for a process, then one startup
// entry of its program switched off or on for this account.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

http::response switch_startup_entry(const http::request& request);

}  // namespace corvane::safety
