// A start that cannot listen on the port of the run.
#pragma once

#include <boost/system/error_code.hpp>

#include "browser_timer.hpp"

namespace corvane::server {

// Says on the console and in the log what second_start_outcome found: this account's Corvane
// (at INFO, and its page opens), or why not (at ERROR, and no page opens). When the start does
// not open a page and the console is the program's own (a start from Explorer, whose console
// would vanish with the reason), keeps it open until Enter. Then returns the exit status 1.
int refuse_start(const boost::system::error_code& code, unsigned short port,
                 browser_timer& browser);

}  // namespace corvane::server
