// GET /process-facts and GET /process-details: what the application view adds to the listing,
// for every process on each refresh, and for one process on demand.
#pragma once

#include "http/message.hpp"

namespace corvane::safety {

// Per process of the latest listing: its parent, its windows, its program's description and
// company.
http::response process_facts(const http::request& request);

// For the process named by the query (pid and create_time): its command line and children.
http::response process_details(const http::request& request);

}  // namespace corvane::safety
