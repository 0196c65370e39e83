// A start that cannot listen on the port of the run.
#pragma once

#include <boost/system/error_code.hpp>

#include "browser_timer.hpp"

namespace corvane::server {

// Says on the console and in the log what second_start_outcome found: this account's Corvane
// (at INFO, and its page opens unless this start opens no browser), or why not (at ERROR, and no
// page opens), which is then shown in a box too to someone who reads no console (a start from
// Explorer or at sign-in). Then returns the exit status 1.
int refuse_start(const boost::system::error_code& code, unsigned short port,
                 browser_timer& browser);

}  // namespace corvane::server
