// GET /process-starters: what starts a process and starts it again.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

// For the process the query names (pid and create_time): its starter process, the services
// it runs, the startup entries and scheduled tasks that run its program, and its unit.
http::response process_starters(const http::request& request);

}  // namespace corvane::safety
