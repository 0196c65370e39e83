// A mark that this account's Corvane runs in this session, so that a second start finds the
// first without the network.
#pragma once

namespace corvane::platform {

// Takes the mark for the life of the process the first time it is asked (Windows: the named
// mutex "Local\Corvane-" + the user's SID, in the session's own namespace), and answers every
// time whether another process already held it then. Always false on Linux, whose socket table
// names every listener's account itself.
bool instance_mark_held_elsewhere();

}  // namespace corvane::platform
